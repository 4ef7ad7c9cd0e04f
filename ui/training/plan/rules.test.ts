import { describe, expect, it } from 'vitest';
import type { Collection } from '../../core/api/collections';
import type { OverviewCollection, TodayRecord, TrainingRecord } from '../../core/api/training';
import type { CloudEntry } from '../../core/sync/states';
import {
  activityGrid,
  cloudToDownload,
  goalChanges,
  mainChoice,
  masteredPercent,
  missingKinds,
  planRows,
  resumeProgress,
  trainRoute,
  zoneOf,
} from './rules';

function today(byCategory: Record<string, [number, number]>): TodayRecord {
  const cats = Object.fromEntries(
    Object.entries(byCategory).map(([c, [count, goal]]) => [c, { count, goal }]),
  );
  const sum = (i: 0 | 1) => Object.values(byCategory).reduce((t, v) => t + v[i], 0);
  return {
    count: sum(0),
    goal: sum(1),
    successes: 0,
    failures: 0,
    byCategory: cats,
    weekCount: 0,
    weekDays: 0,
    daysPerWeek: 0,
    external: [],
  };
}

const overview = (category: string, fields: Partial<OverviewCollection> = {}): OverviewCollection => ({
  id: `${category}-1`,
  name: category,
  category,
  isRepertoireWhite: category === 'repertoire',
  isRepertoireBlack: false,
  isModel: category === 'models',
  gameCount: 10,
  excludedCount: 0,
  masteredCount: 0,
  learningCount: 0,
  dueCount: 0,
  totalAttempts: 0,
  ...fields,
});

const libraryCollection = (fields: Partial<Collection>): Collection => ({
  id: 'lib',
  name: 'In the Library',
  role: 'admin',
  isActive: false,
  isTrainingEnabled: true,
  ...fields,
});

describe('the plan rows', () => {
  it.each([
    {
      what: 'a goal, a count, games or attempts list a category; analysis needs a goal or a count',
      record: today({ tactics: [0, 10], strategy: [3, 0] }),
      overview: [overview('repertoire'), overview('models', { gameCount: 0, totalAttempts: 4 })],
      myGames: 12,
      listed: ['repertoire', 'models', 'tactics', 'strategy'],
    },
    {
      what: 'own game analysis with a goal counts the games of My games',
      record: today({ analysis: [1, 2] }),
      overview: [],
      myGames: 12,
      listed: ['analysis'],
    },
  ])('$what', ({ record, overview, myGames, listed }) => {
    expect(planRows({ record, overview, myGames }).map((r) => r.category)).toEqual(listed);
  });

  it.each([
    {
      what: 'active collections give their games and counts, summed',
      overview: [
        overview('repertoire', { gameCount: 4, learningCount: 2, masteredCount: 1, dueCount: 1 }),
        overview('repertoire', { id: 'r2', gameCount: 6, learningCount: 1, dueCount: 2 }),
      ],
      collections: [],
      material: { kind: 'games', games: 10, learning: 3, mastered: 1, due: 3 },
    },
    {
      what: 'a White repertoire waiting in the Library leads to the White zone',
      overview: [],
      collections: [
        libraryCollection({ isRepertoireBlack: true }),
        libraryCollection({ id: 'w', isRepertoireWhite: true }),
      ],
      material: { kind: 'library', zone: 'white' },
    },
    {
      what: 'only a Black one leads to the Black zone',
      overview: [],
      collections: [libraryCollection({ isRepertoireBlack: true })],
      material: { kind: 'library', zone: 'black' },
    },
    {
      what: 'a Library collection with training off does not count',
      overview: [],
      collections: [libraryCollection({ isRepertoireWhite: true, isTrainingEnabled: false })],
      material: { kind: 'none' },
    },
  ])('$what', ({ overview, collections, material }) => {
    const [row] = planRows({ record: today({ repertoire: [2, 5] }), overview, collections, myGames: 0 });
    expect(row).toEqual({ category: 'repertoire', count: 2, goal: 5, material });
  });
});

describe('the main button and where it leads', () => {
  it.each([
    {
      what: 'the first planned category not reached',
      record: today({ repertoire: [5, 5], tactics: [0, 10] }),
      overview: undefined,
      choice: { kind: 'start', category: 'tactics' },
    },
    {
      what: 'once the overview is known, a category without games is passed over',
      record: today({ repertoire: [0, 5], tactics: [0, 10] }),
      overview: [overview('tactics')],
      choice: { kind: 'start', category: 'tactics' },
    },
    {
      what: 'the day done: keep training',
      record: today({ repertoire: [6, 5] }),
      overview: undefined,
      choice: { kind: 'keep' },
    },
    {
      what: 'no goals: train anything',
      record: today({}),
      overview: undefined,
      choice: { kind: 'any' },
    },
    {
      what: 'analysis alone is not started from the plan',
      record: today({ analysis: [0, 3] }),
      overview: undefined,
      choice: { kind: 'any' },
    },
  ])('$what', ({ record, overview, choice }) => {
    expect(mainChoice(record, overview)).toEqual(choice);
  });

  it.each([
    [{ gameId: '7', databaseId: '3', category: 'repertoire' }, '/training/7'],
    [{ gameId: '7', databaseId: '3', category: 'models' }, '/training/7'],
    [{ gameId: '7', databaseId: '3', category: 'tactics' }, '/training/tactics/3'],
    [{ gameId: '7', databaseId: '3', category: 'strategy' }, '/training/strategy/3'],
    [{ gameId: null, databaseId: null, category: null }, null],
  ])('next due %j opens %s', (next, route) => {
    expect(trainRoute(next)).toBe(route);
  });
});

describe('material', () => {
  it.each([
    [{ gameCount: 10, excludedCount: 2, masteredCount: 3 }, 38],
    [{ gameCount: 2, excludedCount: 2, masteredCount: 0 }, 0],
  ])('mastered share of %j is %i%', (fields, pct) => {
    expect(masteredPercent(overview('repertoire', fields))).toBe(pct);
  });

  it('names the kinds without collections in the page order', () => {
    expect(missingKinds([overview('models'), overview('tactics')])).toEqual([
      'repertoire',
      'calculation',
      'strategy',
      'endgames',
    ]);
    expect(zoneOf('repertoire')).toBe('black');
    expect(zoneOf('calculation')).toBe('calculation');
  });
});

describe('progress in lists', () => {
  const record = (fields: Partial<TrainingRecord>): TrainingRecord =>
    ({ gameId: '1', state: 'learning', sessionState: null, learnState: null, ...fields }) as TrainingRecord;
  it.each([
    {
      what: 'a drill under way: lines reached of the total',
      fields: { sessionState: { total: 4, unvisited: [1], updatedAt: '2026-01-02T00:00:00Z' } },
      shown: { done: 3, total: 4 },
    },
    {
      what: 'the more recent of learn and drill',
      fields: {
        sessionState: { total: 4, unvisited: [1], updatedAt: '2026-01-02T00:00:00Z' },
        learnState: { total: 5, doneLeaves: [1], updatedAt: '2026-01-03T00:00:00Z' },
      },
      shown: { done: 1, total: 5 },
    },
    {
      what: 'a session with everything or nothing done is not under way',
      fields: {
        sessionState: { total: 4, unvisited: [], updatedAt: '2026-01-03T00:00:00Z' },
        learnState: { total: 5, doneLeaves: [], updatedAt: '2026-01-02T00:00:00Z' },
      },
      shown: null,
    },
    {
      what: 'a mastered game shows none',
      fields: { state: 'mastered' as const, sessionState: { total: 4, unvisited: [1] } },
      shown: null,
    },
  ])('$what', ({ fields, shown }) => {
    expect(resumeProgress(record(fields))).toEqual(shown);
  });
});

describe('goal changes', () => {
  const goals = (fields: Record<string, unknown>) => ({ byCategory: {}, external: [], ...fields });
  const reading = { id: 'r', name: 'Reading', target: 30, period: 'daily' };
  it.each([
    {
      what: 'category goals, and the daily goal hidden behind them',
      before: goals({ daily: 20, byCategory: { tactics: 20 } }),
      after: goals({ byCategory: { tactics: 20, repertoire: 10 } }),
      changes: [{ kind: 'category', category: 'repertoire', from: 0, to: 10 }],
    },
    {
      what: 'the daily goal when no category changed',
      before: goals({ daily: 20 }),
      after: goals({ daily: 35 }),
      changes: [{ kind: 'daily', from: 20, to: 35 }],
    },
    {
      what: 'days per week',
      before: goals({ daysPerWeek: 3 }),
      after: goals({ daysPerWeek: 5 }),
      changes: [{ kind: 'days', from: 3, to: 5 }],
    },
    {
      what: 'outside trainings added, changed and removed, matched by id',
      before: goals({ external: [reading, { id: 'x', name: 'Club', target: 1, period: 'weekly' }] }),
      after: goals({
        external: [
          { ...reading, name: 'Books', target: 45 },
          { id: 'y', name: 'Puzzles', target: 5, period: 'weekly' },
        ],
      }),
      changes: [
        { kind: 'changed', name: ['Reading', 'Books'], target: [30, 45], period: ['daily', 'daily'] },
        { kind: 'added', name: 'Puzzles', target: 5, period: 'weekly' },
        { kind: 'removed', name: 'Club' },
      ],
    },
    {
      what: 'unreadable records read as no goals',
      before: 'garbage',
      after: goals({ byCategory: { models: 3 } }),
      changes: [{ kind: 'category', category: 'models', from: 0, to: 3 }],
    },
    { what: 'the same goals: nothing', before: goals({ daily: 5 }), after: goals({ daily: 5 }), changes: [] },
  ])('$what', ({ before, after, changes }) => {
    expect(goalChanges(before, after)).toEqual(changes);
  });
});

describe('the activity map', () => {
  it('lays the days in Sunday weeks with counts, the busiest day and the total', () => {
    // 2026-03-04 is a Wednesday; the tenth day back is Monday 2026-02-23, in the week from Sunday the 22nd.
    const grid = activityGrid(
      [
        { date: '2026-02-23', count: 2 },
        { date: '2026-03-04', count: 5 },
        { date: '2026-01-01', count: 99 },
      ],
      '2026-03-04',
      10,
      14,
    );
    expect(grid.weeks).toHaveLength(2);
    expect(grid.weeks[0]![0]).toBeNull();
    expect(grid.weeks[0]![1]).toEqual({ date: '2026-02-23', count: 2 });
    expect(grid.weeks[1]![3]).toEqual({ date: '2026-03-04', count: 5 });
    expect(grid.weeks[1]![4]).toBeNull();
    expect(grid.busiest).toBe(5);
    expect(grid.total).toBe(7);
  });

  it.each([
    { what: 'wide columns keep both months', columnPx: 26, months: [2, 3] },
    { what: 'a month starting one narrow column later is dropped', columnPx: 14, months: [2] },
  ])('$what', ({ columnPx, months }) => {
    const grid = activityGrid([], '2026-03-04', 10, columnPx);
    expect(grid.months.map((m) => m.month)).toEqual(months);
  });

  it('covers a year in 53 or 54 weeks', () => {
    const grid = activityGrid([], '2026-12-14', 365, 14);
    expect(grid.weeks.length).toBeGreaterThanOrEqual(53);
    expect(grid.weeks.flat().filter(Boolean)).toHaveLength(365);
    expect(grid.months.map((m) => m.month)).toEqual([12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
  });
});

describe('cloud collections offered for download', () => {
  const entry = (name: string, fields: Partial<CloudEntry>): CloudEntry => ({
    syncId: `s-${name}`,
    name,
    isTrainingEnabled: true,
    localSynced: false,
    ...fields,
  });
  it.each([
    { what: 'a White repertoire', fields: { isRepertoireWhite: true }, category: 'repertoire' },
    { what: 'tactics', fields: { category: 'tactics' }, category: 'tactics' },
    { what: 'model games', fields: { isModel: true }, category: 'models' },
    { what: 'already here', fields: { isRepertoireBlack: true, localSynced: true }, category: null },
    { what: 'not for training', fields: { category: 'endgames', isTrainingEnabled: false }, category: null },
    { what: 'nothing to train in it', fields: {}, category: null },
  ] as const)('$what: $category', ({ fields, category }) => {
    const listed = cloudToDownload({ collections: [entry('One', fields)] });
    expect(listed.map((c) => c.category)).toEqual(category ? [category] : []);
  });

  it('groups them in the material order, by name within a kind', () => {
    const listed = cloudToDownload({
      collections: [
        entry('Endings', { category: 'endgames' }),
        entry('Pins', { category: 'tactics' }),
        entry('Sicilian', { isRepertoireBlack: true }),
        entry('Forks', { category: 'tactics' }),
        entry('Classics', { isModel: true }),
        entry('Italian', { isRepertoireWhite: true }),
      ],
    });
    expect(listed.map((c) => c.entry.name)).toEqual([
      'Italian',
      'Sicilian',
      'Classics',
      'Forks',
      'Pins',
      'Endings',
    ]);
  });

  it('lists nothing while the cloud list is unknown', () => expect(cloudToDownload(undefined)).toEqual([]));
});
