import { beforeAll, describe, expect, it } from 'vitest';
import {
  addMove,
  Chess,
  copyGame,
  deleteNode,
  mergePgn,
  nullMovePosition,
  plyNumbers,
  readPgn,
  sideToMove,
  startFen,
  TreeOperationError,
  validateFen,
  writePgn,
  type NodeRecord,
} from './index';
import { loadChessCoreForTests } from './testing';

describe('chess core (WebAssembly)', () => {
  beforeAll(loadChessCoreForTests);

  it.each([
    ['rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 12', 'black', ['12…', '13.', '13…']],
    ['8/8/8/8/8/8/8/K6k w - - 0 7', 'white', ['7.', '7…', '8.']],
    ['8/8/8/8/8/8/8/K6k w - - 0 0', 'white', ['1.', '1…']],
    ['  8/8/8/8/8/8/8/K6k   b - - 3 x ', 'black', ['1…', '2.']],
    ['8/8/8/8/8/8/8/K6k w - -', 'white', ['1.']],
    ['8/8/8/8/8/8/8/K6k', 'white', []],
  ])('numbers the moves from %s', (fen, side, numbers) => {
    expect(sideToMove(fen)).toBe(side);
    const plies = plyNumbers(fen, numbers.length);
    expect(plies.map((p) => `${p.number}${p.white ? '.' : '…'}`)).toEqual(numbers);
  });

  it('answers the standard starting position and checks FENs with their messages', () => {
    expect(startFen()).toBe('rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1');
    expect(validateFen('8/8/8/8/8/8/8/8 w - - 0 1')).toEqual({
      ok: false,
      error: 'Invalid FEN: missing white king',
    });
    expect(nullMovePosition('4k3/8/8/8/8/8/4r3/4K3 w - - 0 1')).toBeNull();
  });

  it('plays a game object and throws the exact messages', () => {
    const game = new Chess();
    expect(game.move('e4').flags).toBe('b');
    expect(game.move({ from: 'e7', to: 'e5' }).san).toBe('e5');
    expect(() => game.move('Ke3')).toThrow('Invalid move: Ke3');
    expect(() => game.move({ from: 'a2', to: 'a5' })).toThrow('Invalid move: {"from":"a2","to":"a5"}');
    expect(game.moves({ square: 'g1' }).sort()).toEqual(['Ne2', 'Nf3', 'Nh3']);
    expect(game.history()).toEqual(['e4', 'e5']);
    expect(game.undo()).toBe(true);
    expect(() => new Chess('4k3/8/8/8/8/8/8/4K3 w - -')).toThrow(
      'Invalid FEN: must contain six space-delimited fields',
    );
    const check = new Chess('4k3/8/8/8/8/8/4r3/4K3 w - - 0 1');
    expect(() => check.move('--')).toThrow('Null move not allowed when in check');
    game.dispose();
    check.dispose();
  });

  it('applies tree operations without changing the input and keeps unknown members', () => {
    const first = addMove([], null, { from: 'e2', to: 'e4' }, 'n1');
    expect(first.node).toMatchObject({ id: 'n1', moveSan: 'e4', isMainLine: true, created: true, tags: [] });
    const tagged: NodeRecord[] = first.nodes.map((n) => ({
      ...n,
      tags: [{ id: 't', name: 'Key', color: 'red' }],
    }));
    const second = addMove(tagged, null, { parentId: 'n1', from: 'c7', to: 'c5' }, 'n2');
    expect(second.nodes[0]?.tags).toEqual([{ id: 't', name: 'Key', color: 'red' }]);
    expect(tagged).toHaveLength(1);
    try {
      deleteNode(second.nodes, 'missing');
      expect.unreachable();
    } catch (e) {
      expect(e).toBeInstanceOf(TreeOperationError);
      expect(e).toMatchObject({ code: 'node_not_found', message: 'The move is not in the game.' });
    }
    expect(() => addMove(second.nodes, null, { parentId: 'zz', from: 'e7', to: 'e5' }, 'n3')).toThrow(
      expect.objectContaining({ code: 'parent_not_found' }),
    );
  });

  it('merges, writes and reads PGN', () => {
    let n = 0;
    const merged = mergePgn([], null, '{Intro} 1. e4 e5 (1... c5 2. Nf3) 2. Nf3 $1', () => `-${++n}`);
    expect(merged.created).toBe(5);
    expect(merged.startingComment).toBe('Intro');
    const pgn = writePgn({ white: 'A', black: 'B', startingComment: 'Intro' }, merged.nodes);
    expect(pgn).toContain('{ Intro } 1. e4 e5 (1... c5 2. Nf3) 2. Nf3 $1 *');
    expect(readPgn(pgn)?.nodes.map((x) => x.san)).toEqual(['e4', 'e5', 'c5', 'Nf3', 'Nf3']);
    const copy = copyGame({ id: '7', event: 'E' }, merged.nodes, '-g', '3', () => `-c${++n}`, {
      event: 'E (còpia)',
      targetCollection: { id: '3', name: 'Mine', role: 'editor' },
    });
    expect(copy.game).toMatchObject({
      id: '-g',
      databaseId: '3',
      event: 'E (còpia)',
      databaseShortName: null,
    });
    expect(copy.created).toHaveLength(5);
  });
});
