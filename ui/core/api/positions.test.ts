import { describe, expect, it } from 'vitest';
import { mergeRepertoire, positionQuery } from './positions';

const fen = 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1';

describe('position queries', () => {
  it.each([
    [
      'a games page carries the move played at the position',
      false,
      { fen, move: 'g1f3', offset: 25 },
      { move: 'g1f3', offset: '25' },
    ],
    [
      'statistics never narrow to a move',
      true,
      { fen, move: 'g1f3', offset: 25 },
      { move: null, offset: null },
    ],
    [
      'collections with their variations',
      true,
      { fen, source: { databaseIds: ['3', '8'] }, anyLine: true },
      { databaseIds: '3,8', anyLine: 'true' },
    ],
    [
      'a player of both colours leaves the colour out',
      false,
      { fen, players: ['A', 'B'], playerColor: 'both' as const },
      { playerColor: null },
    ],
    [
      "a player's colour, years and Elo floor narrow the games as they narrow the counts",
      false,
      { fen, players: ['A'], playerColor: 'black' as const, sinceYear: 2001, minElo: 2400 },
      { player: 'A', playerColor: 'black', sinceYear: '2001', minElo: '2400' },
    ],
    [
      'the searched side needs a search',
      false,
      { fen, playerSearchColor: 'black' },
      { playerSearchColor: null },
    ],
  ])('%s', (_, stats, filters, expected) => {
    const q = new URLSearchParams(positionQuery(filters, stats));
    expect(q.get('fen')).toBe(fen);
    for (const [k, v] of Object.entries(expected)) expect(q.get(k)).toBe(v);
  });
});

describe('repertoire answers of the local server and the cloud', () => {
  it("adds the cloud's collections without a local counterpart by their own id, models last", () => {
    const merged = mergeRepertoire(
      [{ id: '4', isModel: true, games: [] }],
      [
        { id: 11, isModel: false, games: [{ gameId: '70' }] },
        { id: 12, isModel: false, games: [] },
      ],
      { '12': '5' },
    );
    expect(merged.map((e) => e.id)).toEqual(['cloud:11', '4']);
    expect(merged[0]).toMatchObject({ games: [{ gameId: 'cloud:70' }] });
  });
});
