import { describe, expect, it } from 'vitest';
import {
  drillMode,
  exerciseCounts,
  goalLeft,
  goalSize,
  parkedRecord,
  parkKey,
  playersName,
  quickSizes,
  readParked,
  recordResult,
  selectSession,
  selectTest,
  summary,
  typedSize,
  type DrillResult,
  type ProgressMap,
} from './session';

const NOW = Date.parse('2026-05-10T12:00:00Z');
const day = (d: number) => new Date(NOW + d * 86_400_000).toISOString();

// Ten exercises: three new (g1 never trained, g4 and g9 with zero attempts), two due after attempts
// (g6 due earlier than g2), five not due yet (g3 the earliest), and g10 excluded.
const ids = ['g1', 'g2', 'g3', 'g4', 'g5', 'g6', 'g7', 'g8', 'g9', 'g10', 'g11'];
const progress: ProgressMap = {
  g2: { attempts: 2, dueDate: day(-1) },
  g3: { attempts: 1, dueDate: day(1) },
  g4: { attempts: 0, dueDate: day(5) },
  g5: { attempts: 1, dueDate: day(3) },
  g6: { attempts: 4, dueDate: day(-3) },
  g7: { attempts: 1, dueDate: day(4) },
  g8: { attempts: 1, dueDate: day(2) },
  g9: { attempts: 0 },
  g10: { attempts: 3, dueDate: day(-9), excluded: true },
  g11: { attempts: 1, dueDate: day(6) },
};

// A seeded generator, so a shuffled session is the same on every run.
function seeded(seed: number) {
  let s = seed;
  return () => {
    s = (s * 1103515245 + 12345) % 2 ** 31;
    return s / 2 ** 31;
  };
}

describe('selecting a session', () => {
  it.each([
    ['ordered, size 6', 6, ['g1', 'g4', 'g9', 'g6', 'g2', 'g3']],
    ['ordered, size 1', 1, ['g1']],
    ['ordered, more than there are', 50, ['g1', 'g4', 'g9', 'g6', 'g2', 'g3', 'g8', 'g5', 'g7', 'g11']],
  ])('%s', (_, size, expected) => {
    expect(selectSession(ids, progress, size, 'ordered', NOW)).toEqual(expected);
  });

  it.each([1, 2, 3, 4, 5])('random order (seed %i) shuffles each group on its own', (seed) => {
    const picked = selectSession(ids, progress, 6, 'random', NOW, seeded(seed));
    expect(picked).toHaveLength(6);
    expect(new Set(picked.slice(0, 3))).toEqual(new Set(['g1', 'g4', 'g9']));
    expect(new Set(picked.slice(3, 5))).toEqual(new Set(['g6', 'g2']));
    expect(['g3', 'g5', 'g7', 'g8', 'g11']).toContain(picked[5]);
  });

  it('random order is not always collection order', () => {
    const orders = new Set(
      [1, 2, 3, 4, 5, 6, 7, 8].map((s) => selectSession(ids, progress, 3, 'random', NOW, seeded(s)).join()),
    );
    expect(orders.size).toBeGreaterThan(1);
  });

  it('never takes an excluded exercise, and a collection of excluded ones gives no session', () => {
    expect(selectSession(ids, progress, 50, 'ordered', NOW)).not.toContain('g10');
    expect(selectSession(['g10'], progress, 10, 'ordered', NOW)).toEqual([]);
  });

  it('counts the trainable and pending exercises', () => {
    expect(exerciseCounts(ids, progress, NOW)).toEqual({ trainable: 10, pending: 4 });
  });
});

describe('test mode and the page query', () => {
  it.each([
    ['no start', null, ['g1', 'g2', 'g3', 'g4', 'g5', 'g6', 'g7', 'g8', 'g9', 'g11']],
    ['next: the first never attempted', 'next', ['g4', 'g5', 'g6', 'g7', 'g8', 'g9', 'g11']],
    ['an exercise id', 'g8', ['g8', 'g9', 'g11']],
    ['an unknown id', 'nope', ['g1', 'g2', 'g3', 'g4', 'g5', 'g6', 'g7', 'g8', 'g9', 'g11']],
  ])('%s', (_, from, expected) => {
    const trained = { ...progress, g1: { attempts: 1, dueDate: day(1) } };
    expect(selectTest(ids, trained, from)).toEqual(expected);
  });

  it('next with every exercise attempted starts at the first', () => {
    const all = { a: { attempts: 1 }, b: { attempts: 2 } };
    expect(selectTest(['a', 'b'], all, 'next')).toEqual(['a', 'b']);
  });

  it.each([
    ['game of the collection', '?game=g3', { kind: 'single', gameId: 'g3' }],
    ['game of another collection', '?game=x9', { kind: 'session' }],
    ['single wins over test', '?game=g3&test=1', { kind: 'single', gameId: 'g3' }],
    ['test', '?test=1&from=next', { kind: 'test', from: 'next' }],
    ['test other than 1', '?test=yes', { kind: 'session' }],
    ['nothing', '', { kind: 'session' }],
  ])('%s', (_, query, mode) => {
    expect(drillMode(new URLSearchParams(query), ids)).toEqual(mode);
  });
});

describe('session size', () => {
  it.each([
    ['7', 7],
    ['7.9', 7],
    [0, 1],
    ['-3', 1],
    ['51', 50],
    ['abc', 10],
    ['', 10],
    [null, 10],
    [Number.NaN, 10],
  ])('typed %j gives %i', (typed, size) => {
    expect(typedSize(typed)).toBe(size);
  });

  it.each([
    ['no goal', { count: 0, goal: 0 }, null, 10],
    ['4 left', { count: 6, goal: 10 }, 4, 4],
    ['goal met', { count: 12, goal: 10 }, null, 10],
    ['more than 50 left', { count: 0, goal: 80 }, 80, 50],
    ['no record', undefined, null, 10],
  ])('%s', (_, entry, left, size) => {
    expect(goalLeft(entry)).toBe(left);
    expect(goalSize(goalLeft(entry))).toBe(size);
  });

  it('offers only the quick choices there are exercises for', () => {
    expect(quickSizes(12)).toEqual([5, 10]);
    expect(quickSizes(3)).toEqual([]);
    expect(quickSizes(30)).toEqual([5, 10, 20, 30]);
  });
});

describe('results, repetitions and the summary', () => {
  const fail = (gameId: string): DrillResult => ({ gameId, white: 'A', black: 'B', success: false });
  const win = (gameId: string): DrillResult => ({ gameId, white: 'A', black: 'B', success: true });

  it.each([
    [
      'failed, then solved on the second attempt',
      [fail('x'), win('x')],
      { success: false, attempts: 2, solvedOnAttempt: 2 },
    ],
    [
      'failed twice, solved on the third',
      [fail('x'), fail('x'), win('x'), win('x')],
      { success: false, attempts: 4, solvedOnAttempt: 3 },
    ],
    [
      'solved at once and repeated',
      [win('x'), win('x')],
      { success: true, attempts: 2, solvedOnAttempt: null },
    ],
    [
      'failed and failed again',
      [fail('x'), fail('x')],
      { success: false, attempts: 2, solvedOnAttempt: null },
    ],
  ])('%s', (_, attempts, entry) => {
    const results = attempts.reduce(recordResult, [] as DrillResult[]);
    expect(results).toHaveLength(1);
    expect(results[0]).toMatchObject(entry);
  });

  it('another exercise gets its own entry, and the summary counts first attempts', () => {
    const results = [fail('x'), win('x'), win('y'), fail('z')].reduce(recordResult, [] as DrillResult[]);
    expect(results.map((r) => [r.gameId, r.attempts])).toEqual([
      ['x', 2],
      ['y', 1],
      ['z', 1],
    ]);
    expect(summary(results)).toEqual({ ok: 1, wrong: 2, total: 3, pct: 33 });
    expect(summary([])).toEqual({ ok: 0, wrong: 0, total: 0, pct: 0 });
  });

  it.each([
    ['Carlsen', 'Anand', 'Carlsen – Anand'],
    ['Carlsen', '?', 'Carlsen'],
    ['-', ' ?? ', null],
    [null, '', null],
    ['', 'Study 12', 'Study 12'],
  ])('names %j and %j', (white, black, name) => {
    expect(playersName(white, black)).toBe(name);
  });
});

describe('parked session', () => {
  const parked = {
    ids: ['a', 'b', 'c'],
    idx: 1,
    results: [{ gameId: 'a', white: null, black: null, success: true }],
    extra: { phase: 'feedback', viewed: 3 },
  };
  const stored = (fields: Record<string, unknown>) =>
    JSON.stringify({ ...JSON.parse(parkedRecord(parked, NOW)), ...fields });

  it('keys by the page path without trailing slashes', () => {
    expect(parkKey('/training/tactics/7//')).toBe('vkDrillSession:/training/tactics/7');
  });

  it('comes back as parked within 12 hours', () => {
    expect(readParked(parkedRecord(parked, NOW), NOW + 11 * 3_600_000)).toEqual(parked);
  });

  it.each([
    ['older than 12 hours', parkedRecord(parked, NOW), NOW + 12 * 3_600_000 + 1],
    ['not JSON', '{oops', NOW],
    ['another version', stored({ v: 2 }), NOW],
    ['no ids', stored({ ids: [] }), NOW],
    ['ids that are not text', stored({ ids: [1, 2] }), NOW],
    ['index past the end', stored({ idx: 3 }), NOW],
    ['negative index', stored({ idx: -1 }), NOW],
    ['fractional index', stored({ idx: 0.5 }), NOW],
    ['no saving time', stored({ savedAt: 'yesterday' }), NOW],
    ['null', 'null', NOW],
  ])('is ignored when %s', (_, raw, now) => {
    expect(readParked(raw, now)).toBeNull();
  });

  it('keeps only results with a text game id', () => {
    const raw = stored({ results: [{ gameId: 'a', success: true }, { gameId: 5 }, null, 'x'], extra: 'bad' });
    expect(readParked(raw, NOW)).toMatchObject({ results: [{ gameId: 'a', success: true }], extra: null });
  });
});
