import { beforeAll, describe, expect, it } from 'vitest';
import { sanEquivalent } from '../../core/chess';
import { loadChessCoreForTests } from '../../core/chess/testing';
import { judge, playCorrect, playReply, solutionLine, startAttempt, turnOf, userMovesAfter } from './attempt';
import { afterMove, forcesMate } from './mates';
import type { DrillCategory } from './routes';

beforeAll(loadChessCoreForTests);

// [id, parent, san, white, order]
const nodes = (rows: [string, string | null, string, boolean, number][]) =>
  rows.map(([id, parentId, moveSan, isWhiteMove, orderIndex]) => ({
    id,
    parentId,
    moveSan,
    isWhiteMove,
    orderIndex,
  }));

describe('the solution line', () => {
  it('follows the lowest order index from the root, whatever the list order', () => {
    const tree = nodes([
      ['b', 'a', 'Kg7', false, 1],
      ['a', null, 'Qh5', true, 0],
      ['c', 'a', 'Kg8', false, 0],
      ['x', null, 'Qg4', true, 2],
      ['d', 'c', 'Qh7#', true, 0],
    ]);
    expect(solutionLine(tree).map((n) => n.id)).toEqual(['a', 'c', 'd']);
  });

  it('is empty without moves', () => {
    expect(solutionLine([])).toEqual([]);
  });
});

// Black to move: 1... Qh4 2. Kf1 Qh1+ 3. Ke2 Qe1# in the book; the user plays Black.
const line = nodes([
  ['1', null, 'Qh4', false, 0],
  ['2', '1', 'Kf1', true, 0],
  ['3', '2', 'Qh1+', false, 0],
  ['4', '3', 'Ke2', true, 0],
  ['5', '4', 'Qe1#', false, 0],
]);
const BLACK_TO_MOVE = '6k1/8/8/8/8/8/8/4K3 b - - 0 1';

describe('whose move it is', () => {
  it('alternates from the side to move at the start and ends after the last move', () => {
    let a = startAttempt(BLACK_TO_MOVE);
    expect(a.userWhite).toBe(false);
    const turns = [];
    for (let i = 0; i < line.length; i++) {
      const turn = turnOf(a, line);
      turns.push(turn);
      a = turn === 'user' ? playCorrect(a) : playReply(a);
    }
    expect(turns).toEqual(['user', 'opponent', 'user', 'opponent', 'user']);
    expect(turnOf(a, line)).toBe('done');
    expect(a.correct).toBe(3);
  });

  it('counts the user moves after the expected one', () => {
    const a = startAttempt(BLACK_TO_MOVE);
    expect(userMovesAfter(a, line)).toBe(2);
    expect(userMovesAfter(playReply(playCorrect(a)), line)).toBe(1);
  });
});

describe('the verdict on a move', () => {
  const ask = (
    category: DrillCategory,
    san: string,
    facts: { mates?: boolean; forced?: readonly number[]; expected?: string; at?: number; lastSan?: string },
  ) => {
    const book = line.map((n, i) => ({
      ...n,
      moveSan:
        i === (facts.at ?? 0) && facts.expected
          ? facts.expected
          : i === line.length - 1 && facts.lastSan
            ? facts.lastSan
            : n.moveSan,
    }));
    let a = startAttempt(BLACK_TO_MOVE);
    while (a.played < (facts.at ?? 0)) a = playReply(a);
    const asked: number[] = [];
    const verdict = judge(a, book, {
      category,
      san,
      mates: facts.mates ?? false,
      equivalent: sanEquivalent,
      forcesMate: (k) => (asked.push(k), (facts.forced ?? []).includes(k)),
    });
    return { verdict, asked };
  };

  it.each([
    ['the book move', 'tactics', 'Qh4', {}, 'correct'],
    ['a check sign more', 'endgames', 'Qh1#', { expected: 'Qh1+', at: 2 }, 'correct'],
    ['Qxf7+ for Qxf7#', 'strategy', 'Qxf7+', { expected: 'Qxf7#' }, 'correct'],
    ['Rd1 for Rad1', 'endgames', 'Rd1', { expected: 'Rad1' }, 'correct'],
    ['Rad1 for Rd1', 'endgames', 'Rad1', { expected: 'Rd1' }, 'wrong'],
    ['another checkmate in tactics', 'tactics', 'Qe2#', { mates: true }, 'mate'],
    ['another checkmate in calculation', 'calculation', 'Qe2#', { mates: true }, 'mate'],
    ['another checkmate in endgames', 'endgames', 'Qe2#', { mates: true }, 'wrong'],
    ['a move forcing mate in the 2 moves left', 'tactics', 'Qg5', { forced: [2] }, 'alternative'],
    ['the same move in endgames', 'endgames', 'Qg5', { forced: [2] }, 'wrong'],
    ['a move forcing a slower mate', 'tactics', 'Qg5', { forced: [3] }, 'wrong'],
    ['a book line not ending in mate', 'tactics', 'Qg5', { forced: [2], lastSan: 'Qe1' }, 'wrong'],
    ['on the last move, no mate', 'tactics', 'Qe2', { forced: [0, 1], at: 4 }, 'wrong'],
  ] as const)('%s', (_, category, san, facts, verdict) => {
    expect(ask(category, san, facts).verdict).toBe(verdict);
  });

  it('asks for a forced mate only when it could matter', () => {
    expect(ask('tactics', 'Qh4', { forced: [2] }).asked).toEqual([]);
    expect(ask('endgames', 'Qg5', { forced: [2] }).asked).toEqual([]);
    expect(ask('tactics', 'Qg5', { forced: [2] }).asked).toEqual([2]);
  });
});

describe('other mating lines, asked of the chess core', () => {
  // White mates with the queen; the book plays 1. Qd4 Kb8 2. Qd8#.
  const fen = 'k7/8/1K6/8/8/8/8/6Q1 w - - 0 1';
  const book = nodes([
    ['1', null, 'Qd4', true, 0],
    ['2', '1', 'Kb8', false, 0],
    ['3', '2', 'Qd8#', true, 0],
  ]);

  it.each([
    ['Qg8#', 1, true],
    ['Qf2', 1, true],
    ['Qb1', 1, false],
    ['Qb1', 2, true],
    // Stalemate is no mate.
    ['Qh2', 2, false],
    ['Kc7', 2, false],
  ])('%s forces mate within %i more moves: %s', (san, k, mates) => {
    expect(forcesMate(fen, san, k)).toBe(mates);
  });

  it.each([
    ['tactics', 'Qg8#', 'mate'],
    ['tactics', 'Qf2', 'alternative'],
    ['calculation', 'Qc5', 'alternative'],
    ['tactics', 'Qb1', 'wrong'],
    ['tactics', 'Qh2', 'wrong'],
    ['endgames', 'Qf2', 'wrong'],
    ['endgames', 'Qd4', 'correct'],
  ] as const)('%s: %s is %s', (category, san, verdict) => {
    const after = afterMove(fen, san);
    expect(
      judge(startAttempt(fen), book, {
        category,
        san,
        mates: after.mates,
        equivalent: sanEquivalent,
        forcesMate: (k) => forcesMate(fen, san, k),
      }),
    ).toBe(verdict);
  });
});
