// An exercise collection worked through a few exercises at a time: which exercises a session takes and
// in which order, its size, the results list with repetitions, the summary and the session parked
// while the user edits or analyses an exercise. Pure rules; the drill screens draw them.

export type DrillOrder = 'ordered' | 'random';
export const ORDER_KEY = 'vkDrillOrder';
export const readOrder = (stored: string | null): DrillOrder => (stored === 'random' ? 'random' : 'ordered');

// The part of a training record the selection reads.
export interface Progress {
  excluded?: boolean;
  dueDate?: string | null;
  attempts?: number;
}
export type ProgressMap = Record<string, Progress | undefined>;

const dueTime = (p: Progress) => {
  const t = Date.parse(p.dueDate ?? '');
  return Number.isFinite(t) ? t : -Infinity;
};

// Never trained, or due by now; an excluded exercise is never due.
export function isDue(p: Progress | undefined, now: number): boolean {
  if (!p) return true;
  if (p.excluded) return false;
  return dueTime(p) <= now;
}

export function exerciseCounts(ids: readonly string[], progress: ProgressMap, now: number) {
  return {
    trainable: ids.filter((id) => !progress[id]?.excluded).length,
    pending: ids.filter((id) => isDue(progress[id], now)).length,
  };
}

// --- session size ---------------------------------------------------------------------------------

export const DEFAULT_SIZE = 10;
export const MAX_SIZE = 50;
const clampSize = (n: number) => Math.min(MAX_SIZE, Math.max(1, n));

// A typed size: cut to a whole number and clamped; anything that is not a number gives the default.
export function typedSize(value: unknown): number {
  const n =
    typeof value === 'number' ? value : typeof value === 'string' && value.trim() ? Number(value) : NaN;
  return Number.isFinite(n) ? clampSize(Math.trunc(n)) : DEFAULT_SIZE;
}

// What is left of today's goal for the category, as the size offered before the user picks one; null
// without a goal or once it is met.
export function goalLeft(entry: { count: number; goal: number } | undefined): number | null {
  if (!entry || !(entry.goal > 0)) return null;
  const left = Math.floor(entry.goal - (entry.count ?? 0));
  return left > 0 ? left : null;
}
export const goalSize = (left: number | null) => (left === null ? DEFAULT_SIZE : clampSize(left));

// The quick choices that do not exceed the exercises there are.
export const quickSizes = (trainable: number) => [5, 10, 20, 30].filter((n) => n <= trainable);

// --- selection ------------------------------------------------------------------------------------

// Uniform Fisher–Yates over a copy.
export function shuffled<T>(items: readonly T[], random: () => number): T[] {
  const out = [...items];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j]!, out[i]!];
  }
  return out;
}

// A session of `size` exercises: the new ones in collection order, then those due after attempts,
// then the rest, both by due date; in random order each group is shuffled on its own.
export function selectSession(
  ids: readonly string[],
  progress: ProgressMap,
  size: number,
  order: DrillOrder,
  now: number,
  random: () => number = Math.random,
): string[] {
  const fresh: string[] = [];
  const due: string[] = [];
  const later: string[] = [];
  for (const id of ids) {
    const p = progress[id];
    if (p?.excluded) continue;
    if (!p || !p.attempts) fresh.push(id);
    else if (isDue(p, now)) due.push(id);
    else later.push(id);
  }
  const byDue = (a: string, b: string) => dueTime(progress[a]!) - dueTime(progress[b]!);
  const groups = [fresh, due.sort(byDue), later.sort(byDue)];
  const arranged = order === 'random' ? groups.map((g) => shuffled(g, random)) : groups;
  return arranged.flat().slice(0, Math.max(0, size));
}

// A test: every exercise not excluded, in collection order, from the first one never attempted
// (`next`) or from the given exercise; otherwise from the first.
export function selectTest(ids: readonly string[], progress: ProgressMap, from: string | null): string[] {
  const all = ids.filter((id) => !progress[id]?.excluded);
  const start =
    from === 'next' ? all.findIndex((id) => !progress[id]?.attempts) : from ? all.indexOf(from) : 0;
  return start > 0 ? all.slice(start) : all;
}

// The mode the page's query asks for: one exercise (only one of the collection), a test, or a session.
export type DrillMode =
  { kind: 'single'; gameId: string } | { kind: 'test'; from: string | null } | { kind: 'session' };

export function drillMode(query: URLSearchParams, ids: readonly string[]): DrillMode {
  const game = query.get('game');
  if (game && ids.includes(game)) return { kind: 'single', gameId: game };
  if (query.get('test') === '1') return { kind: 'test', from: query.get('from') };
  return { kind: 'session' };
}

// --- results --------------------------------------------------------------------------------------

export interface DrillResult {
  gameId: string;
  white: string | null;
  black: string | null;
  success: boolean;
  // Exercise drill only.
  failedAtSan?: string | null;
  userPlayedSan?: string | null;
  attempts?: number;
  solvedOnAttempt?: number | null;
}

// A finished attempt joins the list; the same exercise again right after (a repetition) counts on its
// entry, whose success stays that of the first attempt, and marks the attempt that first solved it.
export function recordResult(results: readonly DrillResult[], next: DrillResult): DrillResult[] {
  const last = results[results.length - 1];
  if (!last || last.gameId !== next.gameId) return [...results, { ...next, attempts: next.attempts ?? 1 }];
  const attempts = (last.attempts ?? 1) + 1;
  const firstSolve = next.success && !last.success && last.solvedOnAttempt == null;
  return [
    ...results.slice(0, -1),
    { ...last, attempts, solvedOnAttempt: firstSolve ? attempts : (last.solvedOnAttempt ?? null) },
  ];
}

export function summary(results: readonly DrillResult[]) {
  const total = results.length;
  const ok = results.filter((r) => r.success).length;
  return { ok, wrong: total - ok, total, pct: total > 0 ? Math.round((100 * ok) / total) : 0 };
}

// The players' names worth showing ("-" and question marks are no names); null when none is.
export function playersName(
  white: string | null | undefined,
  black: string | null | undefined,
): string | null {
  const names = [white, black]
    .map((n) => (n ?? '').trim())
    .filter((n) => n !== '' && n !== '-' && !/^\?+$/.test(n));
  return names.length ? names.join(' – ') : null;
}

// --- parked session -------------------------------------------------------------------------------

export const PARK_PREFIX = 'vkDrillSession:';
const PARK_LIFETIME = 12 * 3_600_000;

export const parkKey = (pathname: string) => PARK_PREFIX + pathname.replace(/\/+$/, '');

export interface Parked<Extra = Record<string, unknown>> {
  ids: string[];
  idx: number;
  results: DrillResult[];
  extra: Extra | null;
}

export const parkedRecord = (p: Parked, now: number) =>
  JSON.stringify({ v: 1, savedAt: now, ids: p.ids, idx: p.idx, results: p.results, extra: p.extra });

// A parked session read back: younger than 12 hours, of this shape, with a valid index; anything else
// (corrupt, old, another version) is nothing.
export function readParked(raw: string | null, now: number): Parked | null {
  if (raw === null) return null;
  let v: unknown;
  try {
    v = JSON.parse(raw);
  } catch {
    return null;
  }
  if (!v || typeof v !== 'object') return null;
  const r = v as Record<string, unknown>;
  if (r.v !== 1 || typeof r.savedAt !== 'number' || !(now - r.savedAt < PARK_LIFETIME)) return null;
  const ids = r.ids;
  if (!Array.isArray(ids) || ids.length === 0 || !ids.every((id) => typeof id === 'string')) return null;
  const idx = r.idx;
  if (typeof idx !== 'number' || !Number.isInteger(idx) || idx < 0 || idx >= ids.length) return null;
  const results = Array.isArray(r.results)
    ? (r.results.filter(
        (e) => !!e && typeof e === 'object' && typeof (e as DrillResult).gameId === 'string',
      ) as DrillResult[])
    : [];
  const extra = r.extra && typeof r.extra === 'object' ? (r.extra as Record<string, unknown>) : null;
  return { ids: ids as string[], idx, results, extra };
}
