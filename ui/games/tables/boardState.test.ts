import { beforeAll, describe, expect, it } from 'vitest';
import { scratch, START_FEN } from '../../core/chess';
import { loadChessCoreForTests } from '../../core/chess/testing';
import type { BoardMove } from '../../board/legal';
import { sanOf } from '../../board/legal';
import {
  annotate,
  editTree,
  emptyState,
  hasContent,
  loadGame,
  nextLocalId,
  playMove,
  positionOf,
  readTablesParams,
  withLine,
  type TablesState,
} from './boardState';

beforeAll(loadChessCoreForTests);

const BLACK_TO_MOVE = 'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1';

/** Plays squares like "e2e4" from the current node, as the board does. */
function play(s: TablesState, ...moves: string[]): TablesState {
  for (const uci of moves) {
    const move: BoardMove = { from: uci.slice(0, 2), to: uci.slice(2, 4) };
    const san = sanOf(positionOf(s), move);
    if (!san) throw new Error(`illegal ${uci}`);
    s = playMove(s, move, san);
  }
  return s;
}

describe('the page query', () => {
  it.each([
    ['', START_FEN, false, ''],
    [`fen=${encodeURIComponent(BLACK_TO_MOVE)}`, BLACK_TO_MOVE, true, ''],
    [`fen=${encodeURIComponent(BLACK_TO_MOVE)}&orientation=white`, BLACK_TO_MOVE, false, ''],
    [`fen=${encodeURIComponent(START_FEN)}&orientation=black`, START_FEN, true, ''],
    ['fen=not+a+position', START_FEN, false, ''],
    [`fen=${encodeURIComponent(`  ${BLACK_TO_MOVE}  `)}&title=%20Study%20`, BLACK_TO_MOVE, true, 'Study'],
    ['orientation=sideways', START_FEN, false, ''],
    ['fen=8%2F8%2F8%2F8%2F8%2F8%2F8%2FK6k%20b', '8/8/8/8/8/8/8/K6k b - - 0 1', true, ''],
  ])('%s', (query, entryFen, flipped, title) => {
    expect(readTablesParams(new URLSearchParams(query))).toEqual({ entryFen, flipped, title });
  });
});

describe('playing on the board', () => {
  it('selects a move that is already there and adds another as a variation', () => {
    let s = play(emptyState(START_FEN, false), 'e2e4');
    const e4 = s.currentId!;
    s = { ...s, currentId: null };
    s = play(s, 'e2e4');
    expect(s.nodes).toHaveLength(1);
    expect(s.currentId).toBe(e4);
    s = play({ ...s, currentId: null }, 'd2d4');
    const d4 = s.nodes.find((n) => n.moveSan === 'd4')!;
    expect(d4).toMatchObject({ orderIndex: 1, isMainLine: false, parentId: null, moveNumber: 1 });
    expect(s.currentId).toBe(d4.id);
  });

  it('numbers ids above the highest one a restored tree uses', () => {
    const s = play(emptyState(START_FEN, false), 'e2e4', 'e7e5');
    const restored = {
      ...s,
      nodes: s.nodes.map((n, i) => ({
        ...n,
        id: i === 0 ? 'loc-7' : 'loc-3',
        parentId: i === 1 ? 'loc-7' : null,
      })),
    };
    expect(nextLocalId(restored.nodes)).toBe('loc-8');
    expect(play({ ...restored, currentId: 'loc-3' }, 'g1f3').currentId).toBe('loc-8');
  });

  it('plays Black first from a position with Black to move', () => {
    const s = play(emptyState(BLACK_TO_MOVE, true), 'e7e5');
    expect(s.nodes[0]).toMatchObject({ moveSan: 'e5', isWhiteMove: false, moveNumber: 1 });
  });
});

describe('a move added to a larger tree', () => {
  // 1. e4 e5 (1... c5 2. Nf3 (2. c3) d6) 2. Nf3 Nc6 (2... d6), and 1. d4 (1. c4) d5 beside.
  function largerTree(): TablesState {
    let s = play(emptyState(START_FEN, false), 'e2e4', 'e7e5', 'g1f3', 'b8c6');
    const id = (san: string, parent: string | null = null) =>
      s.nodes.find((n) => n.moveSan === san && n.parentId === parent)!.id;
    s = play({ ...s, currentId: id('Nf3', id('e5', id('e4'))) }, 'd7d6');
    s = play({ ...s, currentId: id('e4') }, 'c7c5', 'g1f3', 'd7d6');
    s = play({ ...s, currentId: id('c5', id('e4')) }, 'c2c3');
    s = play({ ...s, currentId: null }, 'd2d4', 'd7d5');
    return play({ ...s, currentId: null }, 'c2c4');
  }
  const byId = (nodes: readonly { id: string }[]) => [...nodes].sort((a, b) => a.id.localeCompare(b.id));

  // The board gives the core only the branch it joins: the answer must be the whole tree's.
  it.each([
    ['at the start', [], 'g1f3'],
    ['after the main line', ['e4', 'e5', 'Nf3', 'Nc6'], 'f1b5'],
    ['in a variation', ['e4', 'c5', 'Nf3'], 'b8c6'],
    ['as another variation', ['e4', 'e5', 'Nf3'], 'g8f6'],
    ['in a side tree', ['c4'], 'e7e5'],
  ])('%s', (_, path, uci) => {
    let s = largerTree();
    let at: string | null = null;
    for (const san of path) at = s.nodes.find((n) => n.moveSan === san && n.parentId === at)!.id;
    s = { ...s, currentId: at };
    const move = { from: uci.slice(0, 2), to: uci.slice(2, 4) };
    const whole = scratch.addMove(s.nodes, s.startFen, { parentId: at, ...move }, nextLocalId(s.nodes));
    const played = playMove(s, move, sanOf(positionOf(s), move)!);
    expect(byId(played.nodes)).toEqual(byId(whole.nodes));
    expect(played.currentId).toBe(whole.node.id);
    // Every record that was there stays the same object.
    for (const n of s.nodes) expect(played.nodes).toContain(n);
  });

  it('puts a tree out of order in order through the core', () => {
    const s = largerTree();
    const e4 = s.nodes.find((n) => n.moveSan === 'e4')!.id;
    // The variations' order with gaps, as a hand-edited draft might hold it.
    const gapped = {
      ...s,
      currentId: e4,
      nodes: s.nodes.map((n) => (n.parentId === e4 ? { ...n, orderIndex: n.orderIndex * 5 } : n)),
    };
    const move = { from: 'g7', to: 'g6' };
    const played = playMove(gapped, move, 'g6');
    const under = played.nodes.filter((n) => n.parentId === e4).sort((a, b) => a.orderIndex - b.orderIndex);
    expect(under.map((n) => [n.moveSan, n.orderIndex])).toEqual([
      ['e5', 0],
      ['c5', 1],
      ['g6', 2],
    ]);
  });
});

describe('local edits', () => {
  it('keeps drawings and symbols on the node, and clears drawings to null', () => {
    let s = play(emptyState(START_FEN, false), 'e2e4');
    const id = s.currentId!;
    s = annotate(s, id, {
      nag: 1,
      boardAnnotations: { arrows: [['e2', 'e4', '#34c759']], squares: { e4: '#eb4034' } },
    });
    expect(s.nodes[0]).toMatchObject({ nag: 1, boardAnnotations: { arrows: [['e2', 'e4', '#34c759']] } });
    s = annotate(s, id, { boardAnnotations: null });
    expect(s.nodes[0]!.boardAnnotations?.arrows ?? []).toEqual([]);
    expect(annotate(s, 'loc-99', { nag: 2 })).toBe(s);
  });

  it('deleting makes the parent current; trimming up to a move moves the start', () => {
    let s = play(emptyState(START_FEN, false), 'e2e4', 'e7e5', 'g1f3');
    const [e4, e5] = s.nodes.map((n) => n.id);
    const deleted = editTree(s, 'delete', e5!);
    expect(deleted.nodes.map((n) => n.moveSan)).toEqual(['e4']);
    expect(deleted.currentId).toBe(e4);
    s = editTree(s, 'trimBefore', e5!);
    expect(s.startFen.split(' ').slice(0, 2)).toEqual(['rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR', 'b']);
    expect(s.nodes.map((n) => n.moveSan)).toEqual(['e5', 'Nf3']);
    expect(s.currentId).toBe(s.nodes.find((n) => n.moveSan === 'Nf3')!.id);
  });

  it('a trim that removes the current move goes back to the start', () => {
    const s = play(emptyState(START_FEN, false), 'e2e4', 'e7e5');
    const trimmed = editTree(s, 'trimFrom', s.nodes[0]!.id);
    expect(trimmed.nodes).toHaveLength(1);
    expect(trimmed.currentId).toBeNull();
  });
});

describe('what counts as content', () => {
  const empty = emptyState(START_FEN, false);
  it.each([
    ['nothing', empty, false],
    ['blank names', { ...empty, white: '  ', meta: { site: '' } }, false],
    ['White', { ...empty, white: 'Anna' }, true],
    ['Event', { ...empty, event: 'Club' }, true],
    ['another header', { ...empty, meta: { site: 'Girona' } }, true],
    ['an Elo', { ...empty, meta: { whiteElo: 2100 } }, true],
  ])('%s', (_, state, content) => {
    expect(hasContent(state)).toBe(content);
  });
});

// A student's line brought back to the coach's board, and a stored game put on it for a class.
describe('lines and games from a live class', () => {
  const line = (s: TablesState) => {
    const out: string[] = [];
    for (
      let at = s.nodes.find((n) => n.id === s.currentId);
      at;
      at = s.nodes.find((n) => n.id === at!.parentId)
    )
      out.unshift(at.moveSan);
    return out;
  };

  it('follows the moves the tree has and adds the rest as a variation', () => {
    const mine = play(emptyState(START_FEN, false), 'e2e4', 'e7e5', 'g1f3');
    const joined = withLine(mine, null, ['e4', 'e5', 'Bc4', 'Nc6'])!;
    expect(line(joined)).toEqual(['e4', 'e5', 'Bc4', 'Nc6']);
    // e4 and e5 are the same nodes; Nf3 stays the main line and Bc4 joins beside it.
    expect(joined.nodes).toHaveLength(mine.nodes.length + 2);
    const bc4 = joined.nodes.find((n) => n.moveSan === 'Bc4')!;
    expect(bc4.isMainLine).toBe(false);
    expect(joined.nodes.find((n) => n.moveSan === 'Nf3')?.isMainLine).toBe(true);
    // The same line again changes nothing but the current move.
    expect(withLine(joined, null, ['e4', 'e5', 'Bc4', 'Nc6'])!.nodes).toBe(joined.nodes);
  });

  it.each([
    ['another start', BLACK_TO_MOVE, ['e5']],
    ['an illegal move', null, ['e4', 'e4']],
  ])('refuses %s and leaves the board as it was', (_, start, moves) => {
    const mine = play(emptyState(START_FEN, false), 'd2d4');
    expect(withLine(mine, start, moves)).toBeNull();
  });

  it('puts a stored game in place of the tree, keeping where the board looks from', () => {
    const stored = play(emptyState(BLACK_TO_MOVE, false), 'e7e5', 'g1f3');
    const mine = { ...play(emptyState(START_FEN, true), 'd2d4'), meta: { site: 'Home' } };
    const loaded = loadGame(mine, {
      id: '42',
      startFen: BLACK_TO_MOVE,
      nodes: stored.nodes,
      white: 'Anna',
      black: 'Biel',
      event: 'Club',
    });
    expect(loaded).toMatchObject({ startFen: BLACK_TO_MOVE, currentId: null, gameId: '42', flipped: true });
    expect(loaded.nodes).toBe(stored.nodes);
    expect(loaded.meta).toEqual({});
    // Moves played on it go on from the game.
    expect(line(play({ ...loaded, currentId: stored.currentId }, 'b8c6'))).toEqual(['e5', 'Nf3', 'Nc6']);
  });
});
