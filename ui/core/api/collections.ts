// Collections, their games and imports.
import { apiRequest, cloudRequest } from '../api';
import { ApiError } from '../apiError';
import { primaryBase } from '../bases';
import { t } from '../i18n';
import { clientPlatform } from '../platform';
import { readKey } from '../storage';
import { cloud, del, enc, get, patch, post, put, query, type Query } from './http';

export interface GamesPage {
  rows: unknown[];
  page: number;
  pages: number;
  limit: number;
  total?: number;
}

export interface ImportOptions {
  force?: boolean;
  checkRepertoire?: boolean;
}

// A change to a collection's own fields asks for its synchronisation afterwards; the synchronisation
// module plugs its `requestCollectionSync` in here.
let requestCollectionSync: ((id: string) => void) | null = null;
export function setCollectionSyncRequester(fn: ((id: string) => void) | null) {
  requestCollectionSync = fn;
}
function thenSync<T>(id: string, request: Promise<T>): Promise<T> {
  return request.then((answer) => {
    if (!id.startsWith('online:')) requestCollectionSync?.(id);
    return answer;
  });
}

export const collectionsApi = {
  list: () => get('/collections'),
  async listCloud(): Promise<unknown[]> {
    const rows = await cloudRequest<unknown[]>('/collections');
    return (Array.isArray(rows) ? rows : []).map((c) =>
      c && typeof c === 'object' ? { ...c, id: `online:${(c as { id: unknown }).id}` } : c,
    );
  },
  adminList: () => get('/collections/admin'),
  get: (id: string) => get(`/collections/${id}`),
  ideaPosition: (id: string, fen: string) => get(`/collections/${id}/idea-position${query({ fen })}`),
  create: (fields: Record<string, unknown>) => post('/collections', fields),
  update: (id: string, fields: Record<string, unknown>) => thenSync(id, patch(`/collections/${id}`, fields)),
  async setActive(id: string, active: boolean, cloudId?: string) {
    const answer = await thenSync(id, patch(`/collections/${id}/active`, { active }));
    if (cloudId) await cloud.patch(`/collections/${cloudId}/active`, { active }).catch(() => undefined);
    return answer;
  },
  setMyUses: (id: string, uses: string[]) => thenSync(id, patch(`/collections/${id}/my-uses`, { uses })),
  delete: (id: string) => del(`/collections/${id}`),
  setTags: (id: string, tagIds: string[]) => put(`/collections/${id}/tags`, { tagIds }),
  games: (id: string, filters: Query = {}) => get<GamesPage>(`/collections/${id}/games${query(filters)}`),
  async allGames(id: string, filters: Query = {}, rowLimit = 10_000): Promise<GamesPage> {
    const rows: unknown[] = [];
    for (let page = 1; ; page++) {
      const answer = await collectionsApi.games(id, { ...filters, page, limit: 200 });
      rows.push(...(answer.rows ?? []));
      if (page >= (answer.pages ?? 1) || rows.length >= rowLimit || !answer.rows?.length) break;
    }
    const kept = rows.slice(0, rowLimit);
    return { rows: kept, page: 1, pages: 1, limit: kept.length, total: kept.length };
  },
  // Multipart upload straight to the primary server; 409 means the file came in before.
  async importPgn(id: string, file: Blob, options: ImportOptions = {}) {
    const form = new FormData();
    form.append('pgn', file);
    const token = readKey('token');
    let res: Response;
    try {
      res = await fetch(
        `${primaryBase()}/api/collections/${id}/import${query({ force: options.force, checkRepertoire: options.checkRepertoire })}`,
        {
          method: 'POST',
          body: form,
          headers: {
            'X-Client-Platform': clientPlatform(),
            ...(token ? { Authorization: `Bearer ${token}` } : {}),
          },
        },
      );
    } catch {
      throw new ApiError(0, t('common.networkError'), 'network');
    }
    const body = (await res.json().catch(() => ({}))) as Record<string, unknown>;
    if (res.status === 409)
      return { duplicate: true as const, previous: body.previous, running: body.running === true };
    if (!res.ok)
      throw new ApiError(
        res.status,
        typeof body.error === 'string' ? body.error : res.statusText,
        typeof body.code === 'string' ? body.code : undefined,
      );
    return { duplicate: false as const, ...body };
  },
  importHistory: (id: string) => get(`/collections/${id}/imports`),
  transfer: (id: string, targetId: string, mode: string) =>
    post(`/collections/${id}/transfer`, { targetId, mode }),
  bulkMove: (id: string, gameIds: string[], options: Record<string, unknown> = {}) =>
    post(`/collections/${id}/bulk-move`, { gameIds, ...options }),
  bulkCopy: (id: string, gameIds: string[], options: Record<string, unknown> = {}) =>
    post(`/collections/${id}/bulk-copy`, { gameIds, ...options }),
  bulkDelete: (id: string, gameIds: string[]) => post(`/collections/${id}/bulk-delete`, { gameIds }),
  bulkUpdate: (id: string, gameIds: string[], data: Record<string, unknown>) =>
    post(`/collections/${id}/bulk-update`, { gameIds, data }),
  createGame: (id: string, fields: Record<string, unknown> = {}) => post(`/collections/${id}/games`, fields),
  importOne: (id: string, pgn: string) => post(`/collections/${id}/import-one`, { pgn }),
  splitByEvent: (id: string) => post(`/collections/${id}/split-by-event`),
  splitAnnotations: (id: string) => post(`/collections/${id}/split-annotations`),
  // The PGN text of chosen games; the caller saves it as a file.
  downloadPgn: (id: string, ids: string[], clockWhite?: string, clockBlack?: string) =>
    apiRequest<string>(`/collections/${id}/pgn`, {
      method: 'POST',
      body: JSON.stringify({ ids: ids.map((g) => g.replace(/^online:/, '')), clockWhite, clockBlack }),
    }),
  checkDuplicates: (id: string, apply: boolean) => post(`/collections/${id}/check-duplicates`, { apply }),
  dedupeCrossSource: (id: string, apply: boolean) =>
    post(`/collections/${id}/dedupe-cross-source`, { apply }),
  dedupeAgainst: (id: string, otherId: string, apply: boolean) =>
    post(`/collections/${id}/dedupe-against`, { otherId, apply }),
  computeEco: (id: string, overwrite: boolean) => post(`/collections/${id}/compute-eco`, { overwrite }),
  normalizePlayers: (id: string) => post(`/collections/${id}/normalize-players`),
  setSort: (id: string, sortBy: string, sortDir: 'asc' | 'desc' = 'asc') =>
    patch(`/collections/${id}/sort`, { sortBy, sortDir }),
  duckRebuild: (id: string) => post(`/collections/${id}/duck-rebuild`),
  listAccess: (id: string) => get(`/collections/${id}/access`),
  grantAccess: (id: string, username: string, role: string) =>
    post(`/collections/${id}/access`, { username, role }),
  revokeAccess: (id: string, userId: string) => del(`/collections/${id}/access/${enc(userId)}`),
};

export const importLogApi = {
  get: (id: string) => get(`/imports/${id}`),
};

export const cloudCollectionAccessApi = {
  list: (id: string) => cloud.get(`/collections/${id}/access`),
  grant: (id: string, username: string, role: string) =>
    cloud.post(`/collections/${id}/access`, { username, role }),
  revoke: (id: string, userId: string) => cloud.del(`/collections/${id}/access/${enc(userId)}`),
};
