import { describe, expect, it } from 'vitest';
import { crossCells, pointsText, scoreMark, type TournamentPlayer } from './tournament';

const player = (results: [number, number | null][]): TournamentPlayer => ({
  rank: 1,
  name: 'Kim',
  elo: null,
  points: 0,
  sonnebornBerger: 0,
  played: 0,
  wins: 0,
  draws: 0,
  losses: 0,
  results: results.map(([opponent, score], i) => ({
    opponent,
    score,
    color: i % 2 ? 'black' : 'white',
    gameId: String(i + 1),
    round: String(i + 1),
  })),
});

describe('tournament table', () => {
  it.each([
    [1, '1'],
    [0.5, '½'],
    [0, '0'],
    [null, '*'],
  ])('a score of %s reads %s', (score, mark) => {
    expect(scoreMark(score)).toBe(mark);
  });

  it.each([
    [0, '0'],
    [0.5, '½'],
    [2, '2'],
    [2.5, '2½'],
    [10.5, '10½'],
  ])('%s points read %s', (points, text) => {
    expect(pointsText(points)).toBe(text);
  });

  it('puts each result under its opponent, twice when they met twice, nothing against oneself', () => {
    const cells = crossCells(
      player([
        [2, 1],
        [1, 0.5],
        [2, null],
      ]),
      3,
    );
    expect(cells.map((c) => c.map((r) => scoreMark(r.score)).join(' '))).toEqual(['', '½', '1 *']);
    expect(cells[2]!.map((r) => r.gameId)).toEqual(['1', '3']);
  });

  it('ignores a result naming a player outside the table', () => {
    expect(crossCells(player([[5, 1]]), 2)).toEqual([[], []]);
  });
});
