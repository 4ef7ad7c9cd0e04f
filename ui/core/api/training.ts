// Training records, the daily plan and the review schedule.
import { cloudRequest } from '../request';
import { isLocalBackendReady } from '../bases';
import { readKey } from '../storage';
import { get, patch, post, put, query } from './http';

export interface CategoryCount {
  count: number;
  goal: number;
}

// Today's record as the server answers it (`effective` only where a server computes it).
export interface TodayRecord {
  count: number;
  goal: number;
  successes: number;
  failures: number;
  byCategory: Record<string, CategoryCount>;
  effective?: CategoryCount;
  weekCount: number;
  weekDays: number;
  weekDayKeys?: string[];
  daysPerWeek: number;
  external: { id: string; done: boolean }[];
  [key: string]: unknown;
}

// A game's training record: its review schedule, counters and saved sessions.
export interface TrainingRecord {
  gameId: string;
  state: 'new' | 'learning' | 'mastered';
  dueDate: string;
  attempts: number;
  successes: number;
  failures: number;
  consecutiveSuccesses: number;
  totalCorrectMoves: number;
  totalWrongMoves: number;
  lastResult: 'success' | 'failure' | null;
  lastAttemptAt?: string | null;
  excluded: boolean;
  sessionState: { unvisited?: unknown[]; total?: number; updatedAt?: string } | null;
  learnState: { doneLeaves?: unknown[]; total?: number; updatedAt?: string } | null;
  [key: string]: unknown;
}

// A training collection of the overview with its counts.
export interface OverviewCollection {
  id: string;
  name: string;
  category: string;
  isRepertoireWhite: boolean;
  isRepertoireBlack: boolean;
  isModel: boolean;
  gameCount: number;
  excludedCount: number;
  masteredCount: number;
  learningCount: number;
  dueCount: number;
  totalAttempts: number;
}

export interface NextDue {
  gameId: string | null;
  databaseId: string | null;
  category: string | null;
}

export interface GoalLogEntry {
  id: string;
  at: string;
  before: unknown;
  after: unknown;
  changedById: string | null;
  changedByName: string | null;
  source: string;
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// The local record with the cloud's units added: the cloud holds the repertoire tasks done there,
// the local server everything else, so each unit is counted once. Goals and the rest stay local.
export function mergeToday(local: TodayRecord, cloud: TodayRecord): TodayRecord {
  const byCategory: Record<string, CategoryCount> = { ...local.byCategory };
  for (const [category, entry] of Object.entries(cloud.byCategory ?? {})) {
    const mine = byCategory[category];
    byCategory[category] = mine ? { count: num(mine.count) + num(entry.count), goal: mine.goal } : entry;
  }
  const bothListDays = Array.isArray(local.weekDayKeys) && Array.isArray(cloud.weekDayKeys);
  const weekDayKeys = [...new Set([...(local.weekDayKeys ?? []), ...(cloud.weekDayKeys ?? [])])].sort();
  const rest: TodayRecord = { ...local };
  delete rest.effective;
  return {
    ...rest,
    byCategory,
    count: num(local.count) + num(cloud.count),
    successes: num(local.successes) + num(cloud.successes),
    failures: num(local.failures) + num(cloud.failures),
    weekCount: num(local.weekCount) + num(cloud.weekCount),
    weekDayKeys,
    weekDays: bothListDays ? weekDayKeys.length : Math.max(num(local.weekDays), num(cloud.weekDays)),
  };
}

// Today's plan on the desktop: local work and cloud tasks read at once and put together; without the
// cloud, the local record alone.
async function today(): Promise<TodayRecord> {
  if (!isLocalBackendReady() || !readKey('cloudToken')) return get<TodayRecord>('/training/today');
  const [local, remote] = await Promise.allSettled([
    get<TodayRecord>('/training/today?tasks=exclude'),
    cloudRequest<TodayRecord>('/training/today?tasks=only'),
  ]);
  if (local.status === 'rejected') throw local.reason;
  if (remote.status === 'rejected' || !remote.value) return get<TodayRecord>('/training/today');
  return mergeToday(local.value, remote.value);
}

export const trainingApi = {
  game: (id: string) => get<TrainingRecord>(`/training/games/${id}`),
  attempt: (id: string, body: Record<string, unknown>) => post(`/training/games/${id}/attempt`, body),
  line: (id: string, body: Record<string, unknown>) => post(`/training/games/${id}/line`, body),
  setExcluded: (id: string, excluded: boolean) =>
    patch<TrainingRecord>(`/training/games/${id}`, { excluded }),
  saveSession: (id: string, state: unknown) => put(`/training/games/${id}/session`, { state }),
  saveLearnSession: (id: string, state: unknown) => put(`/training/games/${id}/learn-session`, { state }),
  collection: (id: string) => get<Record<string, TrainingRecord>>(`/training/collections/${id}`),
  overview: () => get<{ collections: OverviewCollection[] }>('/training/overview'),
  nextDue: (cat?: string) => get<NextDue>(`/training/next-due${query({ cat })}`),
  setExternalDone: (id: string, done: boolean) => post(`/training/external/${id}`, { done }),
  today,
  goalsLog: (limit = 50) => get<{ entries: GoalLogEntry[] }>(`/training/goals/log?limit=${limit}`),
  activity: (from?: string, to?: string) =>
    get<{ days: { date: string; count: number }[] }>(`/training/activity${query({ from, to })}`),
  collectionGames: (id: string, limit: number, afterId?: string) =>
    get(`/offline/collections/${id}/games${query({ limit, afterId })}`),
};
