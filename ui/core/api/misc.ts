// The smaller families: ideas, moderation, administration, onboarding, single operations, and the
// outside services called without credentials.
import { ApiError } from '../apiError';
import { cloudBase } from '../bases';
import { readKey } from '../storage';
import { cloudWhenLocal, del, enc, get, post, query } from './http';

export const ideasApi = {
  options: () => get('/ideas/options'),
  list: () => get('/ideas'),
  create: (idea: Record<string, unknown>) => post('/ideas', idea),
  cancel: (id: string) => post(`/ideas/${id}/cancel`),
  retry: (id: string) => post(`/ideas/${id}/retry`),
  remove: (id: string) => del(`/ideas/${id}`),
};

// Moderation and administration live in the cloud: with a local server they go there directly (its
// accounts are mirrors and it refuses them).
export const REPORT_REASONS = [
  'spam',
  'harassment',
  'inappropriate',
  'cheating',
  'impersonation',
  'other',
] as const;
export type ReportReason = (typeof REPORT_REASONS)[number];
export type ReportStatus = 'open' | 'resolved' | 'dismissed';

export interface ReportSubject {
  userId: string;
  collectionId?: string;
}

export interface BlockedUser {
  userId: string;
  username: string;
  displayName: string | null;
  blockedAt: string;
}

export interface Report {
  id: string;
  reporterName: string | null;
  subjectId: string;
  subjectName: string;
  subjectDisplayName: string | null;
  collectionId: string | null;
  collectionName: string | null;
  reason: ReportReason;
  details: string;
  status: ReportStatus;
  handledByName: string | null;
  createdAt: string;
}

export interface Page {
  q?: string;
  offset?: number;
  limit?: number;
}

export const moderationApi = {
  report: (subject: ReportSubject, reason: ReportReason, details?: string) =>
    cloudWhenLocal('/moderation/report', 'POST', { ...subject, reason, details }),
  /** A message of a live class's chat; the server names its author and keeps its words. */
  reportClassMessage: (classCode: string, messageId: string, reason: ReportReason) =>
    cloudWhenLocal('/moderation/report', 'POST', { classCode, messageId, reason }),
  blocks: () => cloudWhenLocal<BlockedUser[]>('/moderation/blocks'),
  block: (userId: string) => cloudWhenLocal<BlockedUser[]>('/moderation/blocks', 'POST', { userId }),
  unblock: (userId: string) => cloudWhenLocal<BlockedUser[]>(`/moderation/blocks/${enc(userId)}`, 'DELETE'),
  reports: (status: ReportStatus | 'all', page: Page = {}) =>
    cloudWhenLocal<{ reports: Report[]; total: number }>(`/moderation/reports${query({ status, ...page })}`),
  handle: (id: string, status: ReportStatus) =>
    cloudWhenLocal<Report>(`/moderation/reports/${enc(id)}`, 'PATCH', { status }),
};

export const PERMISSIONS = ['engineSf', 'engineLc0', 'shareEngine'] as const;
export type Permission = (typeof PERMISSIONS)[number];

// An account as administrators see it.
export interface AdminUser {
  id: string;
  username: string;
  email: string;
  displayName: string | null;
  isSystemAdmin: boolean;
  permissions: string[];
  suspended: boolean;
  emailVerified: boolean;
  hasPassword: boolean;
  createdAt: string;
  lastActiveAt: string | null;
}

export const usersApi = {
  list: (page: Page = {}) =>
    cloudWhenLocal<{ users: AdminUser[]; total: number; totalCapped: boolean }>(
      `/users${query({ ...page })}`,
    ),
  create: (user: { email: string; name: string; lang?: string }) =>
    cloudWhenLocal<{ user: AdminUser; mail: boolean }>('/users', 'POST', user),
  delete: (id: string) => cloudWhenLocal(`/users/${enc(id)}`, 'DELETE'),
  setSuspended: (id: string, suspended: boolean) =>
    cloudWhenLocal<AdminUser>(`/users/${enc(id)}/suspend`, 'PATCH', { suspended }),
  setAdmin: (id: string, isSystemAdmin: boolean) =>
    cloudWhenLocal<AdminUser>(`/users/${enc(id)}/admin`, 'PATCH', { isSystemAdmin }),
  setPermission: (id: string, permission: Permission, enabled: boolean) =>
    cloudWhenLocal<AdminUser>(`/users/${enc(id)}/permissions`, 'PATCH', { permission, enabled }),
  changePassword: (id: string, newPassword: string, currentPassword?: string) =>
    cloudWhenLocal<AdminUser>(`/users/${enc(id)}/password`, 'PATCH', { newPassword, currentPassword }),
  resetPassword: (id: string) =>
    cloudWhenLocal<{ mail: boolean }>(`/users/${enc(id)}/reset-password`, 'POST'),
};

export interface Counted {
  count: number;
  estimated: boolean;
}

export interface AdminStats {
  users: {
    total: number;
    suspended: number;
    admins: number;
    new7: number;
    new30: number;
    active7: number;
    active30: number;
  };
  signupsByWeek: { week: string; count: number }[];
  collections: Counted;
  games: Counted;
  imports: Counted;
  relays: { open: number; providers: number };
  databaseBytes: number;
}

export interface AdminAction {
  id: string;
  adminName: string | null;
  action: string;
  targetName: string;
  before: string | null;
  after: string | null;
  createdAt: string;
}

export const adminApi = {
  stats: () => cloudWhenLocal<AdminStats>('/admin/stats'),
  actions: (page: Page = {}) =>
    cloudWhenLocal<{ actions: AdminAction[]; total: number }>(`/admin/actions${query({ ...page })}`),
};

export const engineSharesApi = {
  get: () => get('/engine-shares'),
  add: (share: Record<string, unknown>) => post('/engine-shares', share),
  remove: (id: string) => del(`/engine-shares/${id}`),
};

// A FIDE player as the server read it from the ratings list.
export interface FidePlayer {
  fideId: string;
  name: string;
  federation: string | null;
  title: string | null;
  standard: number | null;
  rapid: number | null;
  blitz: number | null;
}

export const onboardingApi = {
  state: () => get('/onboarding'),
  fide: (fideId: string) => get<FidePlayer>(`/onboarding/fide/${enc(fideId)}`),
  finish: (answers: Record<string, unknown>) => post('/onboarding/finish', answers),
  skip: () => post('/onboarding/skip'),
};

export const openPgn = (pgn: string) => post('/open-pgn', { pgn });
/** A file the system opened with Vesklar, imported by the local server; `checkRepertoire` checks its
 * games against the repertoire as they are stored (the remembered choice of every import). */
export const openFile = (path: string, checkRepertoire: boolean) =>
  post<{ collectionId: string; collectionName: string; importLogId?: string; status?: string }>(
    '/open-file',
    { path, checkRepertoire },
  );
export type WhoLeft = 'none' | 'user' | 'opponent';
export interface RepertoireReviewAnswer {
  analyzed: number;
  summary: { totalGames: number; followedFully: number; userDeviated: number; avgFollowedPlies: number };
  topDeviations: { count: number; whoLeft: 'user' | 'opponent'; played: string; expected: string[] }[];
  games: {
    gameId: string;
    white?: string | null;
    black?: string | null;
    result?: string | null;
    followedPlies: number;
    whoLeft: WhoLeft;
    playedSan?: string | null;
    expectedSan?: string[];
    deviationPly?: number | null;
  }[];
}
export const repertoireReview = (body: {
  repertoireId: string;
  reviewCollectionId: string;
  playerName?: string;
}) => post<RepertoireReviewAnswer>('/coverage/repertoire-review', body);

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
