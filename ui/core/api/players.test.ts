import { beforeEach, describe, expect, it, vi } from 'vitest';

const asked: string[] = [];
vi.mock('../request', async (original) => ({
  ...(await original<typeof import('../request')>()),
  apiRequest: vi.fn(async (path: string) => {
    asked.push(path);
    return {};
  }),
}));

const { preparationApi, searchApi } = await import('./players');

beforeEach(() => {
  asked.length = 0;
});

const params = (path: string) => [...new URL(path, 'http://x').searchParams.entries()];

describe('the coverage of my repertoire against an opponent', () => {
  const filters = { player: ['Roca, Pau', 'Pau Roca'], gameTypes: ['blitz', 'rapid'], sinceYear: 2020 };
  it.each([
    [
      'as White, my first moves as one list and no reply',
      { myColor: 'white' as const, first: ['e4', 'd4'], reply: 'c5' },
      [
        ['myColor', 'white'],
        ['first', 'e4,d4'],
      ],
    ],
    [
      'as Black, my reply and no first moves',
      { myColor: 'black' as const, first: ['e4'], reply: 'c5' },
      [
        ['myColor', 'black'],
        ['reply', 'c5'],
      ],
    ],
    [
      'as Black without a reply, the opponent lines alone',
      { myColor: 'black' as const },
      [['myColor', 'black']],
    ],
  ])('%s', async (_, ask, mine) => {
    await preparationApi.coverage({ ...filters, ...ask });
    expect(asked).toHaveLength(1);
    expect(asked[0] ?? '').toMatch(/^\/preparation\/coverage\?/);
    expect(params(asked[0] ?? '')).toEqual([
      ...mine,
      ['player', 'Roca, Pau'],
      ['player', 'Pau Roca'],
      ['gameTypes', 'blitz,rapid'],
      ['sinceYear', '2020'],
    ]);
  });
});

describe('the game search', () => {
  it('leaves out empty filters and colour "any", and sends true as 1', async () => {
    await searchApi.games({
      white: 'Roca',
      black: '',
      color: 'any',
      mine: false,
      withVariations: true,
      minElo: 2000,
    });
    expect(params(asked[0] ?? '')).toEqual([
      ['white', 'Roca'],
      ['withVariations', '1'],
      ['minElo', '2000'],
    ]);
  });
});
