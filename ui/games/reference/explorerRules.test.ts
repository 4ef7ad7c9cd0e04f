import { describe, expect, it } from 'vitest';
import { loadChessCoreForTests } from '../../core/chess/testing';
import { START_FEN } from '../../core/chess';
import {
  ALL_SPEEDS,
  ECO_FAMILY_COUNT,
  compactCount,
  countText,
  ecoFamily,
  foldMoves,
  gameTypeOf,
  gamesFilters,
  groupByFamily,
  nextGameSort,
  nextMoveSort,
  playerScope,
  playerSearchColor,
  previewLine,
  scopeFilters,
  repertoireCounts,
  repertoireView,
  showNextMove,
  sortMoves,
  surname,
  toggleSpeed,
  yearsText,
  type MoveRow,
  type PlayerScopeDraft,
  type RepertoireEntry,
  type Speeds,
} from './explorerRules';

await loadChessCoreForTests();

const row = (san: string, count: number, white = 0, draws = 0, black = 0): MoveRow => ({
  san,
  count,
  white,
  draws,
  black,
});

describe('speed switch', () => {
  const classical: Speeds = { classical: true, rapidBlitz: false };
  const rapid: Speeds = { classical: false, rapidBlitz: true };
  it.each([
    ['both lit, Classical clicked: only Rapid stays', ALL_SPEEDS, 'classical', rapid, 'rapid,blitz'],
    ['both lit, Rapid clicked: only Classical stays', ALL_SPEEDS, 'rapidBlitz', classical, 'classical'],
    ['the only lit button does nothing', classical, 'classical', classical, 'classical'],
    ['an unlit button lights both', classical, 'rapidBlitz', ALL_SPEEDS, undefined],
    ['an unlit Classical lights both', rapid, 'classical', ALL_SPEEDS, undefined],
  ] as const)('%s', (_, from, clicked, to, gameType) => {
    const next = toggleSpeed(from, clicked);
    expect(next).toEqual(to);
    expect(gameTypeOf(next)).toBe(gameType);
  });
});

describe('moves table order', () => {
  const rows = [row('e4', 1000, 600, 200, 200), row('b3', 3, 3, 0, 0), row('d4', 500, 300, 100, 100)];
  it.each([
    ['games, descending by default', { key: 'count', dir: 'desc' }, ['e4', 'd4', 'b3']],
    [
      'White share: 3 games at 100 % above 1,000 at 60 %, equal shares by count',
      { key: 'white', dir: 'desc' },
      ['b3', 'e4', 'd4'],
    ],
    ['White share ascending keeps count as the tie-break', { key: 'white', dir: 'asc' }, ['e4', 'd4', 'b3']],
    ['draws: 20 % each, then the bigger count', { key: 'draws', dir: 'desc' }, ['e4', 'd4', 'b3']],
  ] as const)('%s', (_, sort, order) => {
    expect(sortMoves(rows, sort).map((r) => r.san)).toEqual(order);
  });
  it('orders equal shares and counts by SAN', () => {
    expect(
      sortMoves([row('Nf3', 5, 5), row('c4', 5, 5)], { key: 'white', dir: 'desc' }).map((r) => r.san),
    ).toEqual(['c4', 'Nf3']);
  });
  it.each([
    ['the same key reverses', { key: 'count', dir: 'desc' }, 'count', { key: 'count', dir: 'asc' }],
    ['and back', { key: 'count', dir: 'asc' }, 'count', { key: 'count', dir: 'desc' }],
    ['another key starts descending', { key: 'count', dir: 'asc' }, 'black', { key: 'black', dir: 'desc' }],
  ] as const)('%s', (_, from, key, to) => expect(nextMoveSort(from, key)).toEqual(to));
});

describe('the "…" row', () => {
  it('sums rows 8 to 12 and keeps them to show', () => {
    const rows = Array.from({ length: 12 }, (_, i) => row(`m${i + 1}`, 100 - i, 1, 2, 3));
    const { shown, others, sum } = foldMoves(rows);
    expect(shown.map((r) => r.san)).toEqual(['m1', 'm2', 'm3', 'm4', 'm5', 'm6', 'm7']);
    expect(others.map((r) => r.san)).toEqual(['m8', 'm9', 'm10', 'm11', 'm12']);
    expect(sum).toMatchObject({ san: '…', count: 93 + 92 + 91 + 90 + 89, white: 5, draws: 10, black: 15 });
  });
  it('is absent with seven moves or fewer', () => {
    expect(foldMoves(Array.from({ length: 7 }, (_, i) => row(`m${i}`, 1))).sum).toBeNull();
  });
});

describe('how counts, players and years read', () => {
  it.each([
    [1_234_567, '1.2 M'],
    [1_999_999, '1.9 M'],
    [1_000_000, '1.0 M'],
    [45_678, '45 k'],
    [999_999, '999 k'],
    [10_000, '10 k'],
    [9_999, '9999'],
    [0, '0'],
  ])('%d compact is %s', (n, text) => expect(compactCount(n)).toBe(text));

  it.each([
    [1_234_567, true, '1.2 M'],
    [1_234_567, false, '1,234,567'],
    [45_678, false, '45,678'],
    [812, true, '812'],
  ])('%d, compact %s, reads %s', (n, compact, text) => expect(countText(n, compact, 'en')).toBe(text));

  it.each([
    ['Carlsen, Magnus', 'Carlsen'],
    ['Magnus Carlsen', 'Carlsen'],
    ['  Ian   Nepomniachtchi ', 'Nepomniachtchi'],
    ['Kasparov', 'Kasparov'],
    ['van Wely, Loek', 'van Wely'],
  ])('surname of %j is %s', (name, short) => expect(surname(name)).toBe(short));

  it.each([
    [1990, 2020, '1990–2020'],
    [2001, 2001, '2001'],
    [null, 1999, '1999'],
    [null, null, ''],
  ])('years %s and %s read %j', (a, b, text) => expect(yearsText(a, b)).toBe(text));
});

describe('player filter and game lists', () => {
  it.each([
    [false, true, 'black'],
    [true, false, 'white'],
    [true, true, undefined],
    [false, false, undefined],
  ] as const)('white %s, black %s sends %s', (w, b, color) => expect(playerSearchColor(w, b)).toBe(color));

  it.each([
    ['White starts ascending', 'white', { sort: 'white', dir: 'asc' }],
    ['Event starts ascending', 'event', { sort: 'event', dir: 'asc' }],
    ['Result starts ascending', 'result', { sort: 'result', dir: 'asc' }],
    ['Elo starts descending', 'whiteElo', { sort: 'whiteElo', dir: 'desc' }],
    ['the default date column reverses', 'date', { sort: 'date', dir: 'asc' }],
  ] as const)('%s', (_, column, to) =>
    expect(nextGameSort({ sort: 'date', dir: 'desc' }, column)).toEqual(to),
  );

  it('shows the Move column only when the games part ways', () => {
    expect(showNextMove([{ nextSan: 'e4' }, { nextSan: 'e4' }])).toBe(false);
    expect(showNextMove([{ nextSan: 'e4' }, { nextSan: 'd4' }])).toBe(true);
  });

  it("asks a move's games with the move at the position, not as the position after it", () => {
    const f = gamesFilters({
      fen: START_FEN,
      scope: { kind: 'reference' },
      san: 'Nf3',
      sort: { sort: 'date', dir: 'desc' },
      page: 2,
    });
    expect(f).toMatchObject({ fen: START_FEN, move: 'g1f3', offset: 50, limit: 25, meta: true });
    const promotion = gamesFilters({
      fen: '8/4P1k1/8/8/8/8/6K1/8 w - - 0 1',
      scope: { kind: 'mine' },
      san: 'e8=N+',
      sort: { sort: 'date', dir: 'desc' },
      page: 0,
    });
    expect(promotion).toMatchObject({ move: 'e7e8n', source: { myGames: true } });
  });

  it('sends the side of the searched player only with a search', () => {
    const base = {
      fen: START_FEN,
      scope: { kind: 'reference' } as const,
      sort: { sort: 'date', dir: 'desc' } as const,
    };
    expect(gamesFilters({ ...base, page: 0, playerSearchColor: 'black' }).playerSearchColor).toBeUndefined();
    expect(
      gamesFilters({ ...base, page: 0, playerSearch: 'carl', playerSearchColor: 'black' }),
    ).toMatchObject({
      playerSearch: 'carl',
      playerSearchColor: 'black',
    });
  });
});

describe('player scope', () => {
  const draft = (o: Partial<PlayerScopeDraft>): PlayerScopeDraft => ({
    name: 'Carlsen, Magnus',
    color: 'both',
    sinceYear: '',
    minElo: '',
    ...o,
  });
  const before = { sinceYear: 2010, minElo: 2500 };
  it.each<[string, Partial<PlayerScopeDraft>, object | null, [boolean, boolean]]>([
    [
      'a name alone: either colour, all years',
      {},
      { players: ['Carlsen, Magnus'], color: undefined },
      [false, false],
    ],
    ['no name: no player scope', { name: '  ' }, null, [false, false]],
    [
      'colour, year and Elo',
      { color: 'black', sinceYear: ' 2015 ', minElo: '2600' },
      { color: 'black', sinceYear: 2015, minElo: 2600 },
      [false, false],
    ],
    [
      'emptied fields ask for none',
      { sinceYear: '', minElo: '' },
      { sinceYear: undefined, minElo: undefined },
      [false, false],
    ],
    [
      'a year to come is refused, the last one kept',
      { sinceYear: '2031' },
      { sinceYear: 2010 },
      [true, false],
    ],
    ['a year before the records is refused', { sinceYear: '1499' }, { sinceYear: 2010 }, [true, false]],
    ['a half-typed year is refused', { sinceYear: '20x' }, { sinceYear: 2010 }, [true, false]],
    ['an Elo of 0 is refused', { minElo: '0' }, { minElo: 2500 }, [false, true]],
    ['an Elo over the scale is refused', { minElo: '4001' }, { minElo: 2500 }, [false, true]],
    ['a fractional Elo is refused', { minElo: '2500.5' }, { minElo: 2500 }, [false, true]],
  ])('%s', (_, fields, scope, [yearInvalid, eloInvalid]) => {
    const check = playerScope(draft(fields), 2030, before);
    if (scope === null) expect(check.scope).toBeNull();
    else expect(check.scope).toMatchObject({ kind: 'player', ...scope });
    expect([check.yearInvalid, check.eloInvalid]).toEqual([yearInvalid, eloInvalid]);
  });

  it('keeps the accepted numbers without a name, for when one is typed', () => {
    expect(playerScope(draft({ name: '', sinceYear: '2015', minElo: 'x' }), 2030, before)).toMatchObject({
      scope: null,
      sinceYear: 2015,
      minElo: 2500,
    });
  });

  it('asks the reference database with the colour only when one is chosen', () => {
    const { scope } = playerScope(draft({ color: 'white', sinceYear: '2001', minElo: '2400' }), 2030);
    expect(scopeFilters(scope!)).toEqual({
      source: { referenceOnly: true },
      players: ['Carlsen, Magnus'],
      playerColor: 'white',
      sinceYear: 2001,
      minElo: 2400,
    });
    expect(scopeFilters(playerScope(draft({}), 2030).scope!)).toMatchObject({ playerColor: 'both' });
  });
});

describe('preview line', () => {
  // The most played move of a few positions, as statistics would answer.
  const book = new Map([
    ['e4', 'c5'],
    ['c5', 'Nf3'],
    ['Nf3', 'd6'],
    ['d6', 'd4'],
    ['d4', 'cxd4'],
    ['cxd4', 'Nxd4'],
  ]);
  const replies = (line: string[]) => async (fen: string) => {
    void fen;
    return book.get(line[line.length - 1]!) ?? null;
  };

  it('follows the most played replies up to six moves, numbered', async () => {
    const line = ['e4'];
    const ask = async (fen: string) => {
      const next = await replies(line)(fen);
      if (next) line.push(next);
      return next;
    };
    expect(await previewLine(START_FEN, 'e4', ask)).toBe('1. e4 c5 2. Nf3 d6 3. d4 cxd4');
  });

  it('stops where no move was played, and numbers a Black start', async () => {
    const afterE4 = 'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1';
    const asked: string[] = [];
    const line = await previewLine(afterE4, 'e5', async (fen) => {
      asked.push(fen);
      return asked.length === 1 ? 'Nf3' : null;
    });
    expect(line).toBe('1... e5 2. Nf3');
    expect(asked[0]).toMatch(/^rnbqkbnr\/pppp1ppp\/8\/4p3\/4P3\/8\/PPPP1PPP\/RNBQKBNR w /);
  });

  it('stops at a reply that is not legal', async () => {
    expect(await previewLine(START_FEN, 'd4', async () => 'Ke2')).toBe('1. d4');
  });
});

describe('ECO families', () => {
  it('has the hundred ranges', () => expect(ECO_FAMILY_COUNT).toBe(100));
  it.each([
    ['b75', { key: 'B70', name: 'Sicilian, Dragon', range: 'B70–B79' }],
    ['A00', { key: 'A00', name: 'Uncommon openings', range: 'A00' }],
    ['a27', { key: 'A10', name: 'English Opening', range: 'A10–A39' }],
    ['C01 ', { key: 'C00', name: 'French Defence', range: 'C00–C01' }],
    ['D31x', { key: 'D30', name: "Queen's Gambit Declined", range: 'D30–D31' }],
    ['E99', { key: 'E90', name: "King's Indian, Classical", range: 'E90–E99' }],
    ['Z99', { key: 'Z99', name: 'Z99', range: 'Z99' }],
  ])('%j', (code, family) => expect(ecoFamily(code)).toEqual(family));

  it('sums games by family, keeps the commonest code and orders by games', () => {
    const families = groupByFamily([
      { eco: 'B72', games: 2, wins: 1, draws: 1, losses: 0 },
      { eco: 'b78', games: 5, wins: 2, draws: 1, losses: 2 },
      { eco: 'C00', games: 6, wins: 3, draws: 3, losses: 0 },
      { eco: 'B70', games: 1, wins: 0, draws: 0, losses: 1 },
    ]);
    expect(families.map((f) => [f.key, f.games, f.wins, f.draws, f.losses, f.eco])).toEqual([
      ['B70', 8, 3, 2, 3, 'B78'],
      ['C00', 6, 3, 3, 0, 'C00'],
    ]);
  });
});

describe('repertoire panel', () => {
  const game = (gameId: string, moveSan = 'e4') => ({ gameId, moveSan });
  const entries: RepertoireEntry[] = [
    { id: '4', isRepertoireWhite: true, gameCount: 140, games: [game('1'), game('2')] },
    { id: 'cloud:9', isRepertoireBlack: true, games: [game('cloud:5', 'c5')] },
    { id: '7', isModel: true, isRepertoireWhite: true, games: [game('3')] },
  ];
  it('counts the repertoire games of each colour (all of them, not only those listed), model collections apart', () => {
    expect(repertoireCounts(entries)).toEqual({ white: 140, black: 1 });
  });
  it.each([
    ['a local repertoire of a lit colour: moves table over it', { white: true, black: false }, 'moves'],
    ['only a cloud repertoire lit: its games, models apart', { white: false, black: true }, 'games'],
  ] as const)('%s', (_, lit, kind) => expect(repertoireView(entries, lit).kind).toBe(kind));
  it('lists the cloud games and the model games when no local repertoire is lit', () => {
    const view = repertoireView(entries, { white: false, black: true });
    expect(view).toMatchObject({ repertoire: [{ id: 'cloud:9' }], models: [{ id: '7' }] });
    expect(repertoireView(entries, { white: true, black: true })).toEqual({
      kind: 'moves',
      collectionIds: ['4'],
    });
  });
  it('says nothing matches', () => {
    expect(
      repertoireView([{ id: '4', isRepertoireWhite: true, games: [] }], { white: false, black: true }),
    ).toEqual({
      kind: 'none',
    });
  });
});
