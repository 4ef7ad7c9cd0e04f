import { describe, expect, it } from 'vitest';
import type { Collection, GameSummary } from '../../core/api/collections';
import {
  collectionKinds,
  dragRange,
  extendTo,
  foldText,
  inShownZone,
  listedOrder,
  mostFrequentEvent,
  filledFields,
  hasEvent,
  trainingEntries,
  exerciseTestRoute,
  shownColumns,
  toggleOne,
  togglePage,
  toggleSort,
  visibleCollections,
  DEFAULT_HOME_FILTERS,
  EMPTY_SELECTION,
  type Column,
} from './rules';

const coll = (fields: Partial<Collection>): Collection => ({
  id: fields.name ?? 'x',
  name: 'x',
  role: 'editor',
  ...fields,
});
const game = (fields: Partial<GameSummary>): GameSummary => ({ id: 'g', ...fields });

describe('collections list', () => {
  const list = [
    coll({ name: 'Zeta refs', isReference: true, isActive: false }),
    coll({ name: 'alpha', isStarred: false, tags: [{ id: '7', name: 'Clàssics', color: '#f00' }] }),
    coll({ name: 'Beta rep', isRepertoireWhite: true, isStarred: true }),
    coll({ name: 'My games (inactive flag ignored)', isMyGames: true, isActive: false }),
    coll({ name: 'Endings', category: 'endgames' }),
  ];
  const names = (f: Partial<typeof DEFAULT_HOME_FILTERS>) =>
    visibleCollections(list, { ...DEFAULT_HOME_FILTERS, ...f }, 'en').map((c) => c.name);

  it('shows the active zone by default, starred first and then by name', () => {
    expect(names({})).toEqual(['Beta rep', 'alpha', 'Endings', 'My games (inactive flag ignored)']);
  });

  it('shows the Library only when asked; a collection that cannot be in the Library stays active', () => {
    expect(names({ zones: { active: false, library: true } })).toEqual(['Zeta refs']);
    expect(inShownZone(list[3]!, { active: true, library: false })).toBe(true);
  });

  it.each([
    ['repWhite', ['Beta rep']],
    ['myGames', ['My games (inactive flag ignored)']],
    ['endgames', ['Endings']],
    ['tactics', []],
  ] as const)('type filter %s', (type, expected) => {
    expect(names({ type })).toEqual(expected);
  });

  it('filters by one tag and by accent-free text in names and tag names', () => {
    expect(names({ tagId: '7' })).toEqual(['alpha']);
    expect(names({ search: 'CLASSICS' })).toEqual(['alpha']);
    expect(foldText('Séville')).toBe('seville');
  });
});

describe('columns of a page', () => {
  const hidden = new Set<Column>();
  it('hides a column that is empty on every row, with the empty forms each one has', () => {
    const games = [
      game({
        white: 'Lindberg',
        black: 'Ek',
        result: '*',
        event: '?',
        gameDate: '????.??.??',
        eco: '-',
        moveCount: 30,
      }),
      game({ white: 'Ek', black: 'Lindberg', result: '*', event: ' ', whiteElo: 0, variantMoveCount: 0 }),
    ];
    expect(shownColumns(games, hidden)).toEqual(['white', 'black', 'moves']);
  });

  it('hides both Elo columns when no game has one, and shows one that a single row has', () => {
    const cols = shownColumns([game({ white: 'A', blackElo: 2500 }), game({ white: 'B' })], hidden);
    expect(cols).not.toContain('whiteElo');
    expect(cols).toContain('blackElo');
  });

  it('keeps White and Black when the players and the tournament are all empty', () => {
    expect(shownColumns([game({ white: '?', black: '', moveCount: 3 })], hidden)).toEqual([
      'white',
      'black',
      'moves',
    ]);
  });

  it("shows the collection of the game search's rows, after the tournament, and never on a collection's own list", () => {
    const found = [
      game({ white: 'A', black: 'B', event: 'Open', collectionName: 'Mine', gameDate: '2024.01.01' }),
      game({ white: 'C', black: 'D', collectionName: 'Archive' }),
    ];
    expect(shownColumns(found, hidden)).toEqual(['white', 'black', 'event', 'collection', 'date']);
    expect(shownColumns([game({ white: 'A', black: 'B', collectionName: ' ' })], hidden)).toEqual([
      'white',
      'black',
    ]);
    expect(shownColumns(found, new Set<Column>(['collection']))).not.toContain('collection');
  });

  it('leaves out the columns the user hid, but never the players', () => {
    const games = [game({ white: 'A', black: 'B', eco: 'C20', event: 'Open' })];
    expect(shownColumns(games, new Set<Column>(['eco', 'white']))).toEqual(['white', 'black', 'event']);
  });
});

describe('sorting by a column', () => {
  it.each([
    ['white', 'asc'],
    ['black', 'asc'],
    ['event', 'asc'],
    ['eco', 'asc'],
    ['result', 'asc'],
    ['gameDate', 'desc'],
    ['moveCount', 'desc'],
    ['whiteElo', 'desc'],
    ['blackElo', 'desc'],
  ] as const)('a first click on %s sorts %s', (field, dir) => {
    expect(toggleSort({ sortBy: null, sortDir: 'desc' }, field)).toEqual({ sortBy: field, sortDir: dir });
    expect(toggleSort({ sortBy: 'importOrder', sortDir: 'asc' }, field).sortDir).toBe(dir);
  });

  it.each([
    [{}, { sortBy: 'gameDate', sortDir: 'desc' }],
    [
      { sortBy: null, sortDir: 'asc' as const },
      { sortBy: 'gameDate', sortDir: 'desc' },
    ],
    [{ sortBy: 'white' }, { sortBy: 'white', sortDir: 'asc' }],
    [
      { sortBy: 'moveCount', sortDir: 'desc' as const },
      { sortBy: 'moveCount', sortDir: 'desc' },
    ],
  ])('a collection stored as %j is listed in %j', (stored, order) => {
    expect(listedOrder(stored)).toEqual(order);
  });

  it('turns the listed order round on the first click on its column', () => {
    expect(toggleSort(listedOrder({}), 'gameDate')).toEqual({ sortBy: 'gameDate', sortDir: 'asc' });
    expect(toggleSort(listedOrder({ sortBy: 'white' }), 'white')).toEqual({
      sortBy: 'white',
      sortDir: 'desc',
    });
  });

  it('turns the same column round and starts another in its own direction', () => {
    const first = toggleSort({ sortBy: null, sortDir: 'desc' }, 'white');
    expect(toggleSort(first, 'white')).toEqual({ sortBy: 'white', sortDir: 'desc' });
    expect(toggleSort(toggleSort(first, 'white'), 'white')).toEqual({ sortBy: 'white', sortDir: 'asc' });
    expect(toggleSort(toggleSort(first, 'white'), 'eco')).toEqual({ sortBy: 'eco', sortDir: 'asc' });
    expect(toggleSort(first, 'gameDate')).toEqual({ sortBy: 'gameDate', sortDir: 'desc' });
  });
});

describe('selection', () => {
  const order = ['1', '2', '3', '4', '5', '6', '7', '8'];
  const ids = (s: { ids: ReadonlySet<string> }) => [...s.ids].sort();

  it('Shift-clicking row 7 after clicking row 3 selects rows 3 to 7', () => {
    const after3 = toggleOne(EMPTY_SELECTION, '3');
    expect(ids(extendTo(after3, order, '7'))).toEqual(['3', '4', '5', '6', '7']);
    // and upwards from there
    expect(ids(extendTo(toggleOne(EMPTY_SELECTION, '7'), order, '5'))).toEqual(['5', '6', '7']);
  });

  it('Shift-click without an earlier click toggles the one row', () => {
    expect(ids(extendTo(EMPTY_SELECTION, order, '4'))).toEqual(['4']);
  });

  it('a drag replaces the selection, or adds to it with Ctrl/Cmd', () => {
    const base = new Set(['8']);
    expect(ids(dragRange(base, order, '2', '4', false))).toEqual(['2', '3', '4']);
    expect(ids(dragRange(base, order, '4', '2', true))).toEqual(['2', '3', '4', '8']);
  });

  it('the header box selects the page, and clears it when all of it was selected', () => {
    const some = toggleOne(EMPTY_SELECTION, '2');
    const all = togglePage(some, order);
    expect(all.ids.size).toBe(8);
    expect(togglePage({ ids: new Set([...order, 'other-page']), anchor: null }, order).ids).toEqual(
      new Set(['other-page']),
    );
  });
});

describe('bulk tournament edit', () => {
  it('pre-fills the most frequent event and sends only filled fields', () => {
    const games = ['Open', 'Ch', 'Open', '?', '?', '?'].map((event) => game({ event }));
    expect(mostFrequentEvent(games)).toBe('Open');
    expect(filledFields({ event: ' ', site: '', round: '3', gameDate: '' })).toEqual({ round: '3' });
  });
});

describe('row entries', () => {
  it.each([
    ['Club Ch', true],
    ['  Open 1990 ', true],
    ['?', false],
    ['??', false],
    ['  ', false],
    [null, false],
  ])('the event %o has a table: %s', (event, expected) => {
    expect(hasEvent({ id: '1', event } as GameSummary)).toBe(expected);
  });

  const built = () => true;
  const notBuilt = () => false;
  const line = ['collections.showLine', '/training/learn/42'];
  const train = ['collections.train', '/training/42'];
  const study = ['collections.study', '/training/learn/42'];
  it.each([
    ['a White repertoire', { isRepertoireWhite: true }, built, [line, train]],
    ['a Black repertoire', { isRepertoireBlack: true }, built, [line, train]],
    ['model games', { isModel: true }, built, [study]],
    [
      'a repertoire kept as model games too',
      { isRepertoireWhite: true, isModel: true },
      built,
      [line, train, study],
    ],
    ['a reference', {}, built, []],
    ['a repertoire before the trainer exists', { isRepertoireWhite: true }, notBuilt, []],
    [
      'a tactics exercise',
      { category: 'tactics' },
      built,
      [['collections.trainExercise', '/training/tactics/9?game=42']],
    ],
    [
      'a rook-ending exercise',
      { category: 'endgames' },
      built,
      [['collections.trainExercise', '/training/endgames/9?game=42']],
    ],
    ['an exercise before the drills exist', { category: 'strategy' }, notBuilt, []],
  ] as const)('%s offers %j', (_what, kind, exists, entries) => {
    expect(trainingEntries(kind, '42', exists, '9').map((e) => [e.labelKey, e.route])).toEqual(entries);
  });

  it.each([
    [{ category: 'calculation' }, '/training/calculation/9?test=1'],
    [{ category: 'strategy' }, '/training/strategy/9?test=1'],
    [{ category: null }, null],
    [{}, null],
  ] as const)('the test of %j is %s', (c, route) => {
    expect(exerciseTestRoute(c, '9', () => true)).toBe(route);
  });

  it('asks whether the trainer screen is built', () => {
    const asked: string[] = [];
    trainingEntries({ isModel: true }, '7', (route) => {
      asked.push(route);
      return false;
    });
    expect(asked).toEqual(['/training/learn/7']);
  });
});

describe('the kinds a collection card names', () => {
  it.each([
    [{}, []],
    [{ isReference: true }, ['reference']],
    [{ isRepertoireWhite: true, isRepertoireBlack: true }, ['repWhite', 'repBlack']],
    [{ isModel: true, category: 'tactics' as const }, ['model', 'tactics']],
    [{ isMyGames: true, category: 'endgames' as const }, ['myGames', 'endgames']],
  ])('%j → %j', (fields, kinds) => {
    expect(collectionKinds(coll(fields))).toEqual(kinds);
  });
});
