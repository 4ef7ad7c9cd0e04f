import { beforeEach, describe, expect, it, vi } from 'vitest';

const calls: string[] = [];
const failOn = { pgn: '' };

vi.mock('../core/api/collections', () => ({
  collectionsApi: {
    create: vi.fn(async (fields: { name: string }) => {
      calls.push(`create ${fields.name}`);
      return { id: 41, name: fields.name };
    }),
    importOne: vi.fn(async (id: string, pgn: string) => {
      if (pgn === failOn.pgn) throw new Error('import failed');
      calls.push(`import ${id} ${pgn}`);
      return { gameId: '1', duplicate: false };
    }),
  },
}));
vi.mock('../core/api/games', () => ({
  gamesApi: { getPgnText: vi.fn(async (id: string) => `pgn of game ${id}`) },
}));
vi.mock('../core/api/positions', () => ({
  positionsApi: { orvelPgn: vi.fn(async (id: string) => `pgn of archive ${id}`) },
}));

const { SAVE_LIMIT, saveAsCollection } = await import('./prepSave');

beforeEach(() => {
  calls.length = 0;
  failOn.pgn = '';
});

describe('saving a preparation as a collection', () => {
  it('makes the collection first, then brings each game in from where it lives, in order', async () => {
    const progress: number[] = [];
    const answer = await saveAsCollection('Roca, Pau', ['12', 'orvel:7', 'cloud:9'], (n) => progress.push(n));
    expect(calls).toEqual([
      'create Roca, Pau',
      'import 41 pgn of game 12',
      'import 41 pgn of archive 7',
      'import 41 pgn of game online:9',
    ]);
    expect(progress).toEqual([1, 2, 3]);
    expect(answer).toEqual({ collectionId: '41', saved: 3 });
  });

  it(`saves at most ${SAVE_LIMIT} games`, async () => {
    const ids = Array.from({ length: SAVE_LIMIT + 5 }, (_, i) => String(i + 1));
    const answer = await saveAsCollection('Many', ids, () => {});
    expect(answer.saved).toBe(SAVE_LIMIT);
    expect(calls.filter((c) => c.startsWith('import'))).toHaveLength(SAVE_LIMIT);
    expect(calls.at(-1)).toBe(`import 41 pgn of game ${SAVE_LIMIT}`);
  });

  it('stops at a failing game, keeping those saved before it in the collection made', async () => {
    failOn.pgn = 'pgn of archive 7';
    const progress: number[] = [];
    await expect(
      saveAsCollection('Half', ['12', '13', 'orvel:7', '14'], (n) => progress.push(n)),
    ).rejects.toThrow('import failed');
    expect(calls).toEqual(['create Half', 'import 41 pgn of game 12', 'import 41 pgn of game 13']);
    expect(progress).toEqual([1, 2]);
  });
});
