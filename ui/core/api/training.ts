// Training records, the daily plan and the review schedule.
import { cloudRequest } from '../request';
import { isLocalBackendReady } from '../bases';
import { readKey } from '../storage';
import { get, patch, post, put, query } from './http';

// Today's plan on the desktop: local work and cloud tasks read at once and put together.
async function today(): Promise<unknown> {
  if (!isLocalBackendReady() || !readKey('cloudToken')) return get('/training/today');
  const [local, remote] = await Promise.allSettled([
    get<Record<string, unknown>>('/training/today?tasks=exclude'),
    cloudRequest<Record<string, unknown>>('/training/today?tasks=only'),
  ]);
  if (local.status === 'rejected') throw local.reason;
  if (remote.status === 'rejected') return get('/training/today');
  return { ...local.value, tasks: remote.value?.tasks ?? [] };
}

export const trainingApi = {
  game: (id: string) => get(`/training/games/${id}`),
  attempt: (id: string, body: Record<string, unknown>) => post(`/training/games/${id}/attempt`, body),
  line: (id: string, body: Record<string, unknown>) => post(`/training/games/${id}/line`, body),
  setExcluded: (id: string, excluded: boolean) => patch(`/training/games/${id}`, { excluded }),
  saveSession: (id: string, state: unknown) => put(`/training/games/${id}/session`, { state }),
  saveLearnSession: (id: string, state: unknown) => put(`/training/games/${id}/learn-session`, { state }),
  collection: (id: string) => get(`/training/collections/${id}`),
  overview: () => get('/training/overview'),
  nextDue: (cat?: string) => get(`/training/next-due${query({ cat })}`),
  setExternalDone: (id: string, done: boolean) => post(`/training/external/${id}`, { done }),
  today,
  goalsLog: (limit = 50) => get(`/training/goals/log?limit=${limit}`),
  activity: (from?: string, to?: string) => get(`/training/activity${query({ from, to })}`),
  collectionGames: (id: string, limit: number, afterId?: string) =>
    get(`/offline/collections/${id}/games${query({ limit, afterId })}`),
};
