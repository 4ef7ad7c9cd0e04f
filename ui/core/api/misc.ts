// The smaller families: ideas, moderation, administration, onboarding, single operations, and the
// outside services called without credentials.
import { ApiError } from '../apiError';
import { cloudBase } from '../bases';
import { readKey } from '../storage';
import { del, get, patch, post } from './http';

export const ideasApi = {
  options: () => get('/ideas/options'),
  list: () => get('/ideas'),
  create: (idea: Record<string, unknown>) => post('/ideas', idea),
  cancel: (id: string) => post(`/ideas/${id}/cancel`),
  retry: (id: string) => post(`/ideas/${id}/retry`),
  remove: (id: string) => del(`/ideas/${id}`),
};

export const moderationApi = {
  report: (subject: Record<string, unknown>, reason: string, details?: string) =>
    post('/moderation/report', { ...subject, reason, details }),
  blocks: () => get('/moderation/blocks'),
  block: (userId: string) => post('/moderation/blocks', { userId }),
  unblock: (userId: string) => del(`/moderation/blocks/${userId}`),
};

export const PERMISSIONS = ['engineSf', 'engineLc0', 'shareEngine'] as const;

export const usersApi = {
  list: () => get('/users'),
  create: (user: Record<string, unknown>) => post('/users', user),
  delete: (id: string) => del(`/users/${id}`),
  setSuspended: (id: string, suspended: boolean) => patch(`/users/${id}/suspend`, { suspended }),
  setAdmin: (id: string, isSystemAdmin: boolean) => patch(`/users/${id}/admin`, { isSystemAdmin }),
  setPermission: (id: string, permission: (typeof PERMISSIONS)[number], enabled: boolean) =>
    patch(`/users/${id}/permissions`, { permission, enabled }),
  changePassword: (id: string, newPassword: string, currentPassword?: string) =>
    patch(`/users/${id}/password`, { newPassword, currentPassword }),
  resetPassword: (id: string) => post(`/users/${id}/reset-password`),
};

export const adminApi = {
  stats: () => get('/admin/stats'),
};

export const engineSharesApi = {
  get: () => get('/engine-shares'),
  add: (share: Record<string, unknown>) => post('/engine-shares', share),
  remove: (id: string) => del(`/engine-shares/${id}`),
};

export const onboardingApi = {
  state: () => get('/onboarding'),
  fide: (fideId: string) => get(`/onboarding/fide/${fideId}`),
  finish: (answers: Record<string, unknown>) => post('/onboarding/finish', answers),
  skip: () => post('/onboarding/skip'),
};

export const openPgn = (pgn: string) => post('/open-pgn', { pgn });
export const openFile = (path: string) =>
  post<{ collectionId: string; collectionName: string; importLogId?: string; status?: string }>(
    '/open-file',
    { path },
  );
export const repertoireReview = (body: Record<string, unknown>) => post('/coverage/repertoire-review', body);

export async function cloudGamePgn(id: string): Promise<string> {
  const token = readKey('cloudToken');
  const res = await fetch(`${cloudBase()}/api/games/${id}/pgn`, {
    headers: token ? { Authorization: `Bearer ${token}` } : {},
  });
  if (!res.ok) throw new ApiError(res.status, res.statusText);
  return res.text();
}

// Lichess public services, without credentials; 404 means "nothing known".
export const LICHESS_EXPLORER = 'https://explorer.lichess.ovh';
export const LICHESS_API = 'https://lichess.org';
/** The user's personal Lichess token: kept on this device only and sent to the Lichess explorer only. */
export const LICHESS_TOKEN_KEY = 'lichessToken';

export class LichessError extends Error {
  constructor(readonly status: number) {
    super(`Lichess ${status}`);
  }
}

async function lichess<T>(url: string, headers: Record<string, string> = {}): Promise<T | null> {
  const res = await fetch(url, { credentials: 'omit', headers });
  if (res.status === 404) return null;
  if (!res.ok) throw new LichessError(res.status);
  return (await res.json()) as T;
}

/** The explorer's base; a stored one replaces it (the journeys' stand-in on 127.0.0.1). */
const explorerBase = () => (readKey('vkLichessExplorerBase') || LICHESS_EXPLORER).replace(/\/+$/, '');

export const lichessApi = {
  /** 401 when the explorer wants a token: the caller says so rather than showing nothing. */
  explorer<T = unknown>(fen: string) {
    const token = readKey(LICHESS_TOKEN_KEY)?.trim();
    const q = new URLSearchParams({ fen, moves: '15', topGames: '0', recentGames: '0' });
    return lichess<T>(`${explorerBase()}/lichess?${q}`, token ? { Authorization: `Bearer ${token}` } : {});
  },
  cloudEval: (fen: string, multiPv = 3) =>
    lichess(`${LICHESS_API}/api/cloud-eval?${new URLSearchParams({ fen, multiPv: String(multiPv) })}`),
};
