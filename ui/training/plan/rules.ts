// The plan's screens as pure rules: which rows the plan lists and what each says, where starting a
// category leads, the training zones, the goal log's visible changes and the activity map's weeks.
import type { Collection } from '../../core/api/collections';
import type { NextDue, OverviewCollection, TodayRecord, TrainingRecord } from '../../core/api/training';
import { cleanTrainingGoals, type TrainingGoals } from '../../core/prefs';
import type { CloudEntry, CloudList } from '../../core/sync/states';
import { CATEGORIES, mainCategory, dayAchieved, type Category } from '../progress';

// The kinds of collections the training page groups its material by, in its order.
export const MATERIAL_ORDER = [
  'repertoire',
  'models',
  'tactics',
  'calculation',
  'strategy',
  'endgames',
] as const;

// Exercise collections open their own drill rather than the game trainer.
const EXERCISE_CATEGORIES = ['endgames', 'tactics', 'calculation', 'strategy'] as const;
export const isExerciseCategory = (c: string) => (EXERCISE_CATEGORIES as readonly string[]).includes(c);

// A collection's training category: its exercise theme, else repertoire, else model games.
export function collectionCategory(
  c: Pick<Collection, 'category' | 'isRepertoireWhite' | 'isRepertoireBlack' | 'isModel'>,
): Category | null {
  if (c.category && isExerciseCategory(c.category)) return c.category;
  if (c.isRepertoireWhite || c.isRepertoireBlack) return 'repertoire';
  if (c.isModel) return 'models';
  return null;
}

export function gamesByCategory(overview: OverviewCollection[]): Partial<Record<Category, number>> {
  const out: Partial<Record<Category, number>> = {};
  for (const c of overview) {
    const cat = c.category as Category;
    out[cat] = (out[cat] ?? 0) + (c.gameCount ?? 0);
  }
  return out;
}

// --- training zones -------------------------------------------------------------------------------

// A zone gathers the collections of one kind, active or in the Library: the repertoire by colour.
export const ZONES = ['white', 'black', 'models', 'tactics', 'calculation', 'strategy', 'endgames'] as const;
export type Zone = (typeof ZONES)[number];
export const isZone = (z: string | undefined): z is Zone => (ZONES as readonly string[]).includes(z ?? '');

export function inZone(zone: Zone, c: Collection): boolean {
  if (c.historyYear) return false;
  if (zone === 'white') return !!c.isRepertoireWhite;
  if (zone === 'black') return !!c.isRepertoireBlack;
  return collectionCategory(c) === zone;
}

// The zone a category's "Add some" or "Activate" leads to: for the repertoire, White when one of the
// given collections is a White repertoire, else Black.
export function zoneOf(category: Category, among: Collection[] = []): Zone | null {
  if (category === 'analysis') return null;
  if (category === 'repertoire') return among.some((c) => c.isRepertoireWhite) ? 'white' : 'black';
  return category;
}

// --- the plan's rows -------------------------------------------------------------------------------

export type RowMaterial =
  // Only in the Library: activate them in the zone.
  | { kind: 'library'; zone: Zone }
  | { kind: 'none' }
  | { kind: 'games'; games: number; learning: number; mastered: number; due: number };

export interface PlanRow {
  category: Category;
  count: number;
  goal: number;
  material: RowMaterial;
}

export interface PlanInput {
  record: TodayRecord;
  // The training collections with their counts; absent while loading.
  overview?: OverviewCollection[];
  // Every collection of the user, for the ones waiting in the Library.
  collections?: Collection[];
  // Games in the user's "My games" collections (not History).
  myGames: number;
}

const entry = (record: TodayRecord, c: string) => record.byCategory?.[c] ?? { count: 0, goal: 0 };

export function planRows({ record, overview = [], collections = [], myGames }: PlanInput): PlanRow[] {
  const rows: PlanRow[] = [];
  for (const category of CATEGORIES) {
    const { count, goal } = entry(record, category);
    const active = overview.filter((c) => c.category === category);
    const sum = (f: (c: OverviewCollection) => number) => active.reduce((n, c) => n + (f(c) ?? 0), 0);
    const games = category === 'analysis' ? myGames : sum((c) => c.gameCount);
    const attempts = sum((c) => c.totalAttempts);
    const listed = goal > 0 || count > 0 || (category !== 'analysis' && (games > 0 || attempts > 0));
    if (!listed) continue;
    let material: RowMaterial;
    if (category === 'analysis') {
      material = games > 0 ? { kind: 'games', games, learning: 0, mastered: 0, due: 0 } : { kind: 'none' };
    } else if (active.length === 0) {
      const waiting = collections.filter(
        (c) => !c.isActive && c.isTrainingEnabled && !c.historyYear && collectionCategory(c) === category,
      );
      material = waiting.length ? { kind: 'library', zone: zoneOf(category, waiting)! } : { kind: 'none' };
    } else {
      material = {
        kind: 'games',
        games,
        learning: sum((c) => c.learningCount),
        mastered: sum((c) => c.masteredCount),
        due: sum((c) => c.dueCount),
      };
    }
    rows.push({ category, count, goal, material });
  }
  return rows;
}

// What the main button starts: a category, more training once the day is done, or anything due.
export type MainChoice = { kind: 'start'; category: Category } | { kind: 'keep' } | { kind: 'any' };

export function mainChoice(record: TodayRecord, overview?: OverviewCollection[]): MainChoice {
  const category = mainCategory(record, overview ? gamesByCategory(overview) : undefined);
  if (category) return { kind: 'start', category };
  return dayAchieved(record) ? { kind: 'keep' } : { kind: 'any' };
}

// Where the next due game is trained: exercise collections in their drill, other games in the trainer.
export function trainRoute(next: NextDue | null | undefined): string | null {
  if (!next?.gameId) return null;
  if (next.category && isExerciseCategory(next.category) && next.databaseId)
    return `/training/${next.category}/${next.databaseId}`;
  return `/training/${next.gameId}`;
}

// --- material --------------------------------------------------------------------------------------

// Mastered games over the games not excluded, rounded.
export function masteredPercent(c: OverviewCollection): number {
  const trainable = (c.gameCount ?? 0) - (c.excludedCount ?? 0);
  return trainable > 0 ? Math.round(((c.masteredCount ?? 0) / trainable) * 100) : 0;
}

// The kinds the user has no training collection for, in the material's order.
export function missingKinds(overview: OverviewCollection[]): (typeof MATERIAL_ORDER)[number][] {
  return MATERIAL_ORDER.filter((k) => !overview.some((c) => c.category === k));
}

// --- cloud material not on this computer ----------------------------------------------------------

// The cloud's training collections that have no copy here yet, in the material's order and then by
// name: the Training page offers each for download.
export function cloudToDownload(
  cloud: CloudList | null | undefined,
): { entry: CloudEntry; category: Category }[] {
  const order = (c: Category) => (MATERIAL_ORDER as readonly string[]).indexOf(c);
  return (cloud?.collections ?? [])
    .filter((entry) => !entry.localSynced && entry.isTrainingEnabled)
    .map((entry) => ({ entry, category: collectionCategory(entry) }))
    .filter((c): c is { entry: CloudEntry; category: Category } => c.category !== null)
    .sort((a, b) => order(a.category) - order(b.category) || a.entry.name.localeCompare(b.entry.name));
}

// --- progress in lists -----------------------------------------------------------------------------

const stamp = (s: { updatedAt?: string } | null | undefined) => {
  const t = s?.updatedAt ? Date.parse(s.updatedAt) : NaN;
  return Number.isFinite(t) ? t : -Infinity;
};

// A saved session's progress for a game not mastered: the more recent of the learn session (lines
// seen) and the drill (lines reached), only while it is strictly under way.
export function resumeProgress(r: TrainingRecord | null | undefined): { done: number; total: number } | null {
  if (!r || r.state === 'mastered') return null;
  const learn = r.learnState;
  const drill = r.sessionState;
  const fromLearn =
    learn && typeof learn.total === 'number' && Array.isArray(learn.doneLeaves)
      ? { done: learn.doneLeaves.length, total: learn.total, at: stamp(learn) }
      : null;
  const fromDrill =
    drill && typeof drill.total === 'number' && Array.isArray(drill.unvisited)
      ? { done: drill.total - drill.unvisited.length, total: drill.total, at: stamp(drill) }
      : null;
  const under = [fromLearn, fromDrill].filter(
    (p): p is NonNullable<typeof p> => !!p && p.done > 0 && p.done < p.total,
  );
  if (!under.length) return null;
  const latest = under.reduce((a, b) => (b.at > a.at ? b : a));
  return { done: latest.done, total: latest.total };
}

export const isDue = (r: TrainingRecord | null | undefined, now = Date.now()) =>
  !!r && !r.excluded && r.state !== 'new' && Date.parse(r.dueDate) <= now;

// --- goal log -------------------------------------------------------------------------------------

export type GoalChange =
  | { kind: 'category'; category: Category; from: number; to: number }
  | { kind: 'daily'; from: number; to: number }
  | { kind: 'days'; from: number; to: number }
  | { kind: 'added'; name: string; target: number; period: 'daily' | 'weekly' }
  | { kind: 'removed'; name: string }
  | {
      kind: 'changed';
      name: [string, string];
      target: [number, number];
      period: ['daily' | 'weekly', 'daily' | 'weekly'];
    };

// An unreadable record reads as no goals.
const goalsOf = (v: unknown) =>
  cleanTrainingGoals(v && typeof v === 'object' && !Array.isArray(v) ? v : {}) as TrainingGoals;

// The visible changes between two goal records: categories, the daily goal only when no category
// changed, days per week, and the outside trainings by id.
export function goalChanges(before: unknown, after: unknown): GoalChange[] {
  const a = goalsOf(before);
  const b = goalsOf(after);
  const out: GoalChange[] = [];
  for (const category of CATEGORIES) {
    const from = a.byCategory[category];
    const to = b.byCategory[category];
    if (from !== to) out.push({ kind: 'category', category, from, to });
  }
  if (!out.length && a.daily !== b.daily) out.push({ kind: 'daily', from: a.daily, to: b.daily });
  if (a.daysPerWeek !== b.daysPerWeek) out.push({ kind: 'days', from: a.daysPerWeek, to: b.daysPerWeek });
  const old = new Map(a.external.map((e) => [e.id, e]));
  const kept = new Set<string>();
  for (const e of b.external) {
    const was = old.get(e.id);
    if (!was) {
      out.push({ kind: 'added', name: e.name, target: e.target, period: e.period });
      continue;
    }
    kept.add(e.id);
    if (was.name !== e.name || was.target !== e.target || was.period !== e.period)
      out.push({
        kind: 'changed',
        name: [was.name, e.name],
        target: [was.target, e.target],
        period: [was.period, e.period],
      });
  }
  for (const e of a.external) if (!kept.has(e.id)) out.push({ kind: 'removed', name: e.name });
  return out;
}

// --- activity map ---------------------------------------------------------------------------------

const DAY_MS = 86_400_000;
const isoDay = (ms: number) => new Date(ms).toISOString().slice(0, 10);

// The local calendar date as `YYYY-MM-DD`.
export function localDay(d = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export interface ActivityCell {
  date: string;
  count: number;
}

export interface ActivityGrid {
  // Columns of weeks from Sunday to Saturday; days outside the span are null.
  weeks: (ActivityCell | null)[][];
  // The first column of each month shown, with the month (1 to 12).
  months: { column: number; month: number }[];
  busiest: number;
  total: number;
}

// The last `span` days to `today` in columns of weeks starting on Sunday. A month is labelled at the
// column of its first day; a label closer than `minGapPx` to the previous one is dropped.
export function activityGrid(
  days: ActivityCell[],
  today: string,
  span: number,
  columnPx: number,
  minGapPx = 26,
): ActivityGrid {
  const end = Date.parse(`${today}T00:00:00Z`);
  const start = end - (span - 1) * DAY_MS;
  const counts = new Map<string, number>();
  for (const d of days) counts.set(d.date, (counts.get(d.date) ?? 0) + d.count);
  const firstSunday = start - new Date(start).getUTCDay() * DAY_MS;
  const weeks: (ActivityCell | null)[][] = [];
  const months: { column: number; month: number }[] = [];
  let busiest = 0;
  let total = 0;
  for (let week = firstSunday; week <= end; week += 7 * DAY_MS) {
    const column: (ActivityCell | null)[] = [];
    for (let i = 0; i < 7; i++) {
      const day = week + i * DAY_MS;
      if (day < start || day > end) {
        column.push(null);
        continue;
      }
      const date = isoDay(day);
      const count = counts.get(date) ?? 0;
      busiest = Math.max(busiest, count);
      total += count;
      column.push({ date, count });
      if (date.endsWith('-01') || day === start) {
        const month = Number(date.slice(5, 7));
        const last = months[months.length - 1];
        const col = weeks.length;
        if (!last || (col - last.column) * columnPx >= minGapPx) months.push({ column: col, month });
      }
    }
    weeks.push(column);
  }
  return { weeks, months, busiest, total };
}
