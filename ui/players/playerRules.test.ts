import { describe, expect, it } from 'vitest';
import type { Collection } from '../core/api/collections';
import { curvePoints, gamePath, recordText, scoreText, unsyncedCollections } from './playerRules';

describe('scores', () => {
  it.each([
    [0.625, '63%'],
    [1, '100%'],
    [0, '0%'],
    [null, '–'],
    [undefined, '–'],
    [Number.NaN, '–'],
  ])('%j reads %j', (score, text) => {
    expect(scoreText(score)).toBe(text);
  });

  it('write wins, draws and losses', () => {
    expect(recordText({ wins: 3, draws: 2, losses: 1 })).toBe('+3 =2 −1');
  });
});

describe('the Elo curve', () => {
  it('spreads the months over the width, the highest Elo at the top', () => {
    expect(curvePoints([{ elo: 2000 }, { elo: 2100 }, { elo: 2050 }], 100, 50)).toEqual([
      { x: 0, y: 50 },
      { x: 50, y: 0 },
      { x: 100, y: 25 },
    ]);
  });

  it('draws a flat curve and a single month in the middle', () => {
    expect(curvePoints([{ elo: 1500 }, { elo: 1500 }], 100, 50).map((p) => p.y)).toEqual([25, 25]);
    expect(curvePoints([{ elo: 1500 }], 100, 50)).toEqual([{ x: 50, y: 25 }]);
    expect(curvePoints([], 100, 50)).toEqual([]);
  });
});

describe('local collections a merge cannot count', () => {
  const col = (id: string, over: Partial<Collection> = {}): Collection => ({
    id,
    name: `C${id}`,
    role: 'admin',
    gameCount: 3,
    syncId: `s${id}`,
    ...over,
  });
  const cloud = { collections: [{ syncId: 's1', name: 'C1' }] };

  it('are those with games that the cloud does not hold', () => {
    const local = [
      col('1'),
      col('2'),
      col('3', { syncId: null }),
      col('4', { gameCount: 0, syncId: null }),
      col('5', { historyYear: 2025, syncId: null }),
    ];
    expect(unsyncedCollections(local, cloud).map((c) => c.id)).toEqual(['2', '3']);
  });

  it('are unknown while the cloud list is', () => {
    expect(unsyncedCollections([col('2')], null)).toEqual([]);
  });
});

describe('where a game opens', () => {
  it.each([
    ['12', '/games/12'],
    ['orvel:7', '/games/orvel:7'],
    ['cloud:9', '/games/online:9'],
  ])('%s at %s', (id, path) => {
    expect(gamePath(id)).toBe(path);
  });
});
