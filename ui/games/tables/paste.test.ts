import { beforeAll, describe, expect, it } from 'vitest';
import { START_FEN } from '../../core/chess';
import { loadChessCoreForTests } from '../../core/chess/testing';
import { sanOf } from '../../board/legal';
import { annotate, emptyState, playMove, positionOf, type TablesState } from './boardState';
import { mergePasted, readOffline, type PastedGame } from './paste';

beforeAll(loadChessCoreForTests);

function play(s: TablesState, ...moves: string[]): TablesState {
  for (const uci of moves) {
    const move = { from: uci.slice(0, 2), to: uci.slice(2, 4) };
    s = playMove(s, move, sanOf(positionOf(s), move)!);
  }
  return s;
}
const game = (pgn: string): PastedGame => readOffline(pgn)!;
const sans = (s: TablesState) => s.nodes.map((n) => n.moveSan).sort();

const RUY = '[White "Anna"]\n[Black "Pau"]\n[Event "Club"]\n\n1. e4 e5 2. Nf3 Nc6 3. Bb5 *';

describe('pasting a game into the board', () => {
  it('on an empty board takes its start, its moves and the names the board lacks', () => {
    const fromFen = '[FEN "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1"]\n[SetUp "1"]\n[White "Anna"]\n\n1. e4 Kd7 *';
    const board = { ...emptyState(START_FEN, false), black: 'Me' };
    const result = mergePasted(board, game(fromFen));
    expect(result.ok).toBe(true);
    if (!result.ok) return;
    expect(result.state.startFen.startsWith('4k3/8/8/8/8/8/4P3/4K3 w')).toBe(true);
    expect(result.state).toMatchObject({ white: 'Anna', black: 'Me', currentId: null });
    expect(result.created).toBe(2);
    expect(result.state.nodes.every((n) => /^loc-\d+$/.test(n.id))).toBe(true);
  });

  it('at a position of the game adds only what follows it', () => {
    let board = play(emptyState(START_FEN, false), 'e2e4', 'e7e5', 'g1f3');
    const result = mergePasted(board, game(RUY));
    expect(result).toMatchObject({ ok: true, created: 2, updated: 0 });
    if (!result.ok) return;
    expect(sans(result.state)).toEqual(['Bb5', 'Nc6', 'Nf3', 'e4', 'e5']);
    // The names stay the board's once it has moves.
    expect(result.state.white).toBe('');
    board = result.state;
    expect(new Set(board.nodes.map((n) => n.id)).size).toBe(board.nodes.length);
  });

  it('at a position the game never reaches, from the same start, joins at the start', () => {
    const board = play(emptyState(START_FEN, false), 'd2d4', 'd7d5');
    const result = mergePasted(board, game(RUY));
    expect(result).toMatchObject({ ok: true, created: 5 });
    if (!result.ok) return;
    expect(result.state.nodes.filter((n) => n.parentId === null).map((n) => n.moveSan)).toEqual(['d4', 'e4']);
  });

  it("fills a move's missing comment and counts it updated without adding a move", () => {
    const board = play(emptyState(START_FEN, false), 'e2e4');
    const result = mergePasted({ ...board, currentId: null }, game('1. e4 {The best by test} *'));
    expect(result).toMatchObject({ ok: true, created: 0, updated: 1 });
    if (!result.ok) return;
    expect(result.state.nodes).toHaveLength(1);
    expect(result.state.nodes[0]!.commentAfter).toBe('The best by test');
  });

  it('keeps comments the board already has', () => {
    let board = play(emptyState(START_FEN, false), 'e2e4');
    board = annotate(board, board.currentId!, { commentAfter: 'Mine' });
    const result = mergePasted({ ...board, currentId: null }, game('1. e4 {Theirs} *'));
    expect(result.ok && result.state.nodes[0]!.commentAfter).toBe('Mine');
  });

  it('says when the game has no place on the board', () => {
    const other = '4k3/8/8/8/8/8/4P3/4K3 w - - 0 1';
    const board = play(emptyState(other, false), 'e2e4');
    expect(mergePasted(board, game(RUY))).toEqual({ ok: false, reason: 'noPlace' });
  });

  it('joins a game whose FEN tag names an en-passant square nobody can take', () => {
    const board = play(emptyState(START_FEN, false), 'e2e4');
    const tagged =
      '[FEN "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"]\n[SetUp "1"]\n\n1... c5 *';
    const result = mergePasted(board, game(tagged));
    expect(result).toMatchObject({ ok: true, created: 1 });
  });
});
