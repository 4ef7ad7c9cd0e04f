// The day's progress as the plan, the badge and the Training page show it, and the year of activity:
// pure rules over today's record and the activity days.
import type { CategoryCount, TodayRecord } from '../core/api/training';
import { TRAINING_CATEGORIES } from '../core/prefs';

// The plan's categories are the ones the goals in the preferences are kept for.
export const CATEGORIES = TRAINING_CATEGORIES;
export type Category = (typeof CATEGORIES)[number];

// Own games are analysed from the game list, not started from the plan.
export const trainableFromPlan = (category: Category) => category !== 'analysis';

const entry = (record: TodayRecord, category: string): CategoryCount =>
  record.byCategory?.[category] ?? { count: 0, goal: 0 };

// Extra work in one category does not make up for another when the day's goal is the categories' sum.
export function effectiveProgress(record: TodayRecord): CategoryCount {
  const e = record.effective;
  if (e && typeof e.count === 'number' && typeof e.goal === 'number') return { count: e.count, goal: e.goal };
  const planned = Object.values(record.byCategory ?? {}).filter((c) => c.goal > 0);
  const sum = planned.reduce((total, c) => total + c.goal, 0);
  if (sum > 0 && sum === record.goal)
    return { count: planned.reduce((total, c) => total + Math.min(c.count, c.goal), 0), goal: record.goal };
  return { count: record.count, goal: record.goal };
}

export const plannedCategories = (record: TodayRecord) => CATEGORIES.filter((c) => entry(record, c).goal > 0);

export const pendingCategories = (record: TodayRecord) =>
  plannedCategories(record).filter((c) => entry(record, c).count < entry(record, c).goal);

export function dayAchieved(record: TodayRecord): boolean {
  const { count, goal } = effectiveProgress(record);
  return goal > 0 && count >= goal && pendingCategories(record).length === 0;
}

export function percentDone(record: TodayRecord): number {
  const { count, goal } = effectiveProgress(record);
  return goal > 0 ? Math.min(100, Math.round((count / goal) * 100)) : 0;
}

// The header badge's number: attempts left, `99+` above 99; null without a goal.
export function badgeText(record: TodayRecord): string | null {
  const { count, goal } = effectiveProgress(record);
  if (goal <= 0) return null;
  const left = Math.max(0, goal - count);
  return left > 99 ? '99+' : String(left);
}

// The category the main button starts: the first planned one not reached that the plan can start and,
// once the overview is known, that has games to train.
export function mainCategory(
  record: TodayRecord,
  gamesByCategory?: Partial<Record<Category, number>>,
): Category | null {
  for (const c of CATEGORIES) {
    const { count, goal } = entry(record, c);
    if (goal <= 0 || count >= goal || !trainableFromPlan(c)) continue;
    if (gamesByCategory && !(gamesByCategory[c] ?? 0)) continue;
    return c;
  }
  return null;
}

// --- activity ------------------------------------------------------------------------------------------

export interface ActivityDay {
  date: string;
  count: number;
}

const DAY_MS = 86_400_000;
const dayNumber = (date: string) => Math.floor(Date.parse(`${date}T00:00:00Z`) / DAY_MS);

export interface Streaks {
  current: number;
  best: number;
  activeDays: number;
  bestDay: number;
}

// Over the last 365 days, today included: the run ending today (or yesterday while today has no
// attempts yet), the longest run, the days trained and the busiest day's count.
export function streaks(days: ActivityDay[], today: string): Streaks {
  const end = dayNumber(today);
  const active = new Set<number>();
  let bestDay = 0;
  for (const d of days) {
    const n = dayNumber(d.date);
    if (d.count <= 0 || n > end || n <= end - 365) continue;
    active.add(n);
    bestDay = Math.max(bestDay, d.count);
  }
  let best = 0;
  for (const n of active) {
    if (active.has(n - 1)) continue;
    let run = 1;
    while (active.has(n + run)) run++;
    best = Math.max(best, run);
  }
  let current = 0;
  for (let n = active.has(end) ? end : end - 1; active.has(n); n--) current++;
  return { current, best, activeDays: active.size, bestDay };
}

// The shade of a day's square: 0 for none, else 1 to 4 by its share of the busiest day.
export function shade(count: number, busiest: number): number {
  if (count <= 0) return 0;
  if (busiest <= 1) return 4;
  const share = count / busiest;
  return share < 0.25 ? 1 : share < 0.5 ? 2 : share < 0.75 ? 3 : 4;
}
