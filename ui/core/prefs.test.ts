import { describe, expect, it } from 'vitest';
import { GAME_TYPES, cleanMerge, defaultPrefs, mergeCopies, startRecord, type Prefs } from './prefs';

const base = () => defaultPrefs(true, 'ca');
const merged = (incoming: Record<string, unknown>, start: Prefs = base()) => cleanMerge(start, incoming);

describe('cleaning rules', () => {
  it.each([
    ['repMoveDepth', 80, 50],
    ['repMoveDepth', 0, 10],
    ['repMoveDepth', 12.5, 12.5],
    ['commentTextSize', 10, 13],
    ['commentTextSize', 30.7, 24],
    ['repTaskMinElo', 2350.9, 2350],
    ['repTaskMinElo', 9000, 4000],
    ['repTaskMinElo', 'x', 0],
    ['repTaskDeviationMaxMove', -3, 0],
    ['modelTrainMaxMove', 'lots', 15],
    ['modelTrainMaxMove', 500, 200],
    ['clockDisplay', 'bogus', 'hms'],
    ['clockDisplay', 'spent', 'spent'],
    ['boardTheme', 'purple', 'classic'],
    ['theme', 'dark', 'dark'],
    ['language', 'de', 'ca'],
    ['language', 'ar', 'ar'],
    ['safeDelete', 'no', true],
    ['repTaskGameTypes', ['blitz', 'xyz', 'classical'], ['classical', 'blitz']],
    ['repTaskGameTypes', ['xyz'], [...GAME_TYPES]],
    ['collectionViews', ['grid'], ['cards']],
    ['collectionViews', [], ['cards', 'compact']],
    ['boardSize', 640, 640],
    ['boardSize', 517.9, 512],
    ['boardSize', 0, 0],
    ['boardSize', 120, 200],
    ['boardSize', 1e9, 2400],
    ['boardSize', -400, 0],
    ['boardSize', '640', 0],
    ['boardSize', null, 0],
    ['practiceDone', ['kq_k-1', 'iqp-2', 'kq_k-1', 'Kq_k-1', 'kq_k', 7, 'x-1234'], ['kq_k-1', 'iqp-2']],
    ['practiceDone', 'kq_k-1', []],
    ['collectionViewMode', 'grid', 'cards'],
    ['collectionViewMode', 'list', ''],
    ['lichessUsernames', ['a', ' ', 3, 'b'], ['a', 'b']],
    ['profileLanguages', ['ca', 'de', 'zh'], ['ca', 'zh']],
    ['profileBio', { ca: 'Hola', de: 'Hallo', en: 4 }, { ca: 'Hola' }],
    [
      'followedPlayers',
      [{ fideId: 12.7, name: ' Anna ' }, { fideId: 0 }, { fideId: '3' }, { fideId: 5, name: ' ' }],
      [{ fideId: 12, name: 'Anna' }, { fideId: 5 }],
    ],
    [
      'moveColors',
      { main: '#ABCDEF', comment: 'red', var1: '#123', extra: '#000000' },
      { main: '#abcdef', comment: '', var1: '', var2: '', var3: '' },
    ],
  ])('%s given %j gives %j', (field, given, expected) => {
    expect(merged({ [field]: given })[field as keyof Prefs]).toEqual(expected);
  });

  it('caps the daily goal at the sum of its categories', () => {
    const goals = merged({
      trainingGoals: { daily: 5, byCategory: { tactics: 5000, endgames: 3000 }, daysPerWeek: 9 },
    }).trainingGoals;
    expect(goals.byCategory).toMatchObject({ tactics: 1000, endgames: 1000, repertoire: 0 });
    expect(goals.daily).toBe(2000);
    expect(goals.daysPerWeek).toBe(7);
    expect(merged({ trainingGoals: { daily: 9000 } }).trainingGoals.daily).toBe(7000);
  });

  it('keeps at most twelve external goals with unique ids', () => {
    const external = Array.from({ length: 14 }, (_, i) => ({
      id: i < 2 ? 'same' : `e${i}`,
      name: 'x'.repeat(70),
      target: 1e6,
      period: 'weekly',
    }));
    const goals = merged({ trainingGoals: { external: [...external, 'nope'] } }).trainingGoals;
    expect(goals.external).toHaveLength(12);
    expect(new Set(goals.external.map((e) => e.id)).size).toBe(12);
    expect(goals.external[0]).toMatchObject({ id: 'same', target: 100000, period: 'weekly' });
    expect(goals.external[0]!.name).toHaveLength(60);
  });

  it('cleans first moves and preparation history', () => {
    const record = merged({
      prepFirstMoves: {
        white: ['e4!', 'e4', 'd4+', 'x'],
        black: { 'e4?': ['c5', '??'], d4: [], '!': ['e5'] },
      },
      prepHistory: [
        { player: ' ' },
        { player: 'Magnus', color: 'red', view: 'board', sinceYears: 'x', players: ['', 'A'] },
      ],
    });
    expect(record.prepFirstMoves).toEqual({ white: ['e4', 'd4'], black: { e4: ['c5'] } });
    expect(record.prepHistory).toEqual([
      {
        player: 'Magnus',
        players: ['A'],
        color: 'both',
        gameTypes: [],
        sinceYears: null,
        view: 'board',
        savedAt: 0,
      },
    ]);
  });
});

describe('defaults and merge order', () => {
  it('signed out in Russian: figurines, Russian, light', () => {
    expect(defaultPrefs(false, 'ru')).toMatchObject({ notation: 'figurine', language: 'ru', theme: 'light' });
    expect(defaultPrefs(true, 'es-ES')).toMatchObject({ notation: 'san', language: 'es', theme: 'system' });
  });

  it('lets the unsynced copy win over the cloud, and the cloud over the primary server', () => {
    const result = mergeCopies(
      base(),
      { theme: 'light', pieceSet: 'merida' },
      { theme: 'dark', boardTheme: 'wood' },
      { theme: 'system' },
    );
    expect(result).toMatchObject({ theme: 'system', pieceSet: 'merida', boardTheme: 'wood' });
  });

  it('starts from the stored copy as it is, cleaning only the move colours', () => {
    const start = startRecord({ repMoveDepth: 80, moveColors: { main: 'blue' } }, base());
    expect(start.repMoveDepth).toBe(80);
    expect(start.moveColors.main).toBe('');
    expect(startRecord('garbage', base())).toEqual(base());
  });
});
