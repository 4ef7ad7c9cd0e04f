import { describe, expect, it } from 'vitest';
import { mergeToday, type TodayRecord } from './training';

function record(over: Partial<TodayRecord>): TodayRecord {
  return {
    count: 0,
    goal: 0,
    successes: 0,
    failures: 0,
    byCategory: {},
    weekCount: 0,
    weekDays: 0,
    daysPerWeek: 0,
    external: [],
    ...over,
  };
}

describe('mergeToday', () => {
  it('adds the cloud counts to the local categories and keeps the local goals', () => {
    const merged = mergeToday(
      record({ count: 5, goal: 10, byCategory: { tactics: { count: 5, goal: 10 } } }),
      record({
        count: 5,
        goal: 99,
        byCategory: { tactics: { count: 3, goal: 0 }, strategy: { count: 2, goal: 0 } },
      }),
    );
    expect(merged.byCategory).toEqual({ tactics: { count: 8, goal: 10 }, strategy: { count: 2, goal: 0 } });
    expect(merged.count).toBe(10);
    expect(merged.goal).toBe(10);
  });

  it.each([
    {
      what: 'both with dates: the union of the days',
      local: { weekDays: 2, weekDayKeys: ['2026-12-08', '2026-12-07'] },
      cloud: { weekDays: 2, weekDayKeys: ['2026-12-09', '2026-12-08'] },
      weekDays: 3,
      keys: ['2026-12-07', '2026-12-08', '2026-12-09'],
    },
    {
      what: 'one without dates: the larger count',
      local: { weekDays: 1, weekDayKeys: ['2026-12-08'] },
      cloud: { weekDays: 3 },
      weekDays: 3,
      keys: ['2026-12-08'],
    },
    { what: 'neither with dates', local: { weekDays: 4 }, cloud: { weekDays: 2 }, weekDays: 4, keys: [] },
  ])('week days, $what', ({ local, cloud, weekDays, keys }) => {
    const merged = mergeToday(record(local), record(cloud));
    expect(merged.weekDays).toBe(weekDays);
    expect(merged.weekDayKeys).toEqual(keys);
  });

  it('sums the totals, drops effective and takes the rest from the local record', () => {
    const external = [{ id: 'run', done: true }];
    const merged = mergeToday(
      record({
        successes: 2,
        failures: 1,
        weekCount: 7,
        daysPerWeek: 5,
        external,
        effective: { count: 3, goal: 4 },
      }),
      record({ successes: 1, failures: 4, weekCount: 2, daysPerWeek: 1, external: [] }),
    );
    expect(merged).toMatchObject({ successes: 3, failures: 5, weekCount: 9, daysPerWeek: 5, external });
    expect('effective' in merged).toBe(false);
  });
});
