import { describe, expect, it } from 'vitest';
import type { TodayRecord } from '../core/api/training';
import {
  badgeText,
  dayAchieved,
  effectiveProgress,
  mainCategory,
  pendingCategories,
  percentDone,
  shade,
  streaks,
} from './progress';

function today(byCategory: Record<string, [number, number]>, goal: number, extra: Partial<TodayRecord> = {}) {
  const cats = Object.fromEntries(
    Object.entries(byCategory).map(([c, [count, g]]) => [c, { count, goal: g }]),
  );
  const count = Object.values(byCategory).reduce((t, [c]) => t + c, 0);
  return {
    count,
    goal,
    successes: 0,
    failures: 0,
    byCategory: cats,
    weekCount: count,
    weekDays: 1,
    daysPerWeek: 0,
    external: [],
    ...extra,
  } as TodayRecord;
}

describe('effective progress', () => {
  it.each([
    {
      what: 'extra tactics do not make up for the repertoire',
      record: today({ tactics: [25, 10], repertoire: [0, 10] }, 20),
      effective: { count: 10, goal: 20 },
      pending: ['repertoire'],
      achieved: false,
      percent: 50,
      badge: '10',
    },
    {
      what: 'every category reached',
      record: today({ tactics: [12, 10], repertoire: [10, 10] }, 20),
      effective: { count: 20, goal: 20 },
      pending: [],
      achieved: true,
      percent: 100,
      badge: '0',
    },
    {
      what: 'a global goal only',
      record: today({ tactics: [30, 0] }, 200),
      effective: { count: 30, goal: 200 },
      pending: [],
      achieved: false,
      percent: 15,
      badge: '99+',
    },
    {
      what: 'the server’s own effective figures',
      record: today({ tactics: [3, 10] }, 10, { effective: { count: 9, goal: 10 } }),
      effective: { count: 9, goal: 10 },
      pending: ['tactics'],
      achieved: false,
      percent: 90,
      badge: '1',
    },
    {
      what: 'no goal',
      record: today({ tactics: [4, 0] }, 0),
      effective: { count: 4, goal: 0 },
      pending: [],
      achieved: false,
      percent: 0,
      badge: null,
    },
  ])('$what', ({ record, effective, pending, achieved, percent, badge }) => {
    expect(effectiveProgress(record)).toEqual(effective);
    expect(pendingCategories(record)).toEqual(pending);
    expect(dayAchieved(record)).toBe(achieved);
    expect(percentDone(record)).toBe(percent);
    expect(badgeText(record)).toBe(badge);
  });
});

describe('main category', () => {
  const record = today({ repertoire: [5, 5], models: [0, 3], tactics: [0, 4], analysis: [0, 2] }, 14);
  it.each([
    { games: undefined, main: 'models' },
    { games: { models: 0, tactics: 12 }, main: 'tactics' },
    { games: { analysis: 5 }, main: null },
  ])('with games $games: $main', ({ games, main }) => {
    expect(mainCategory(record, games)).toBe(main);
  });
});

describe('streaks', () => {
  const day = (offset: number) => new Date(Date.UTC(2026, 11, 13 + offset)).toISOString().slice(0, 10);
  it.each([
    {
      what: 'no attempts today, four days before',
      counts: { [-1]: 2, [-2]: 1, [-3]: 5, [-4]: 1 },
      current: 4,
      best: 4,
    },
    { what: 'today counts', counts: { 0: 1, [-1]: 1, [-3]: 1 }, current: 2, best: 2 },
    {
      what: 'a gap of two days ends it',
      counts: { [-2]: 3, [-3]: 3, [-10]: 1, [-11]: 1, [-12]: 1 },
      current: 0,
      best: 3,
    },
    { what: 'a year ago is outside', counts: { [-365]: 9, [-366]: 9 }, current: 0, best: 0 },
  ])('$what', ({ counts, current, best }) => {
    const days = Object.entries(counts).map(([o, count]) => ({ date: day(Number(o)), count }));
    const s = streaks(days, day(0));
    expect(s.current).toBe(current);
    expect(s.best).toBe(best);
  });

  it('counts active days and the best day', () => {
    expect(
      streaks(
        [
          { date: day(-1), count: 7 },
          { date: day(-5), count: 0 },
          { date: day(-6), count: 3 },
        ],
        day(0),
      ),
    ).toEqual({ current: 1, best: 1, activeDays: 2, bestDay: 7 });
  });
});

describe('shade', () => {
  it.each([
    [0, 10, 0],
    [1, 10, 1],
    [3, 10, 2],
    [5, 10, 3],
    [8, 10, 4],
    [1, 1, 4],
  ])('%i of a busiest %i is level %i', (count, busiest, level) => {
    expect(shade(count, busiest)).toBe(level);
  });
});
