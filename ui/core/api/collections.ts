// Collections, their games and imports.
import { apiRequest, cloudRequest, sendForm } from '../request';
import { ApiError } from '../apiError';
import { primaryBase } from '../bases';
import { readKey } from '../storage';
import { cloud, cloudWhenLocal, del, enc, get, patch, post, put, query, type Query } from './http';

export type Role = 'reader' | 'editor' | 'admin';

export interface CollectionTag {
  id: string;
  name: string;
  color: string;
}

export type NewGameFields = Record<string, unknown> & { nodes?: readonly object[] };
export interface NewGame {
  id: string;
  nodeIds: Record<string, string>;
}

// A collection as GET /collections and GET /collections/{id} give it.
export interface Collection {
  id: string;
  name: string;
  shortName?: string | null;
  description?: string | null;
  role: Role;
  uses?: string[];
  myUses?: string[];
  isReference?: boolean;
  isRepertoireWhite?: boolean;
  isRepertoireBlack?: boolean;
  isMyGames?: boolean;
  isModel?: boolean;
  category?: 'tactics' | 'calculation' | 'strategy' | 'endgames' | null;
  isActive?: boolean;
  isStarred?: boolean;
  isTrainingEnabled?: boolean;
  allowExternalDuplicates?: boolean;
  gameCount?: number;
  createdAt?: string;
  // The last change of the collection or of any of its games.
  updatedAt?: string;
  imagePath?: string | null;
  tags?: CollectionTag[];
  sortBy?: string | null;
  sortDir?: 'asc' | 'desc' | null;
  modelDatabaseId?: string | null;
  modelName?: string | null;
  modelShortName?: string | null;
  historyYear?: number | null;
  syncId?: string | null;
  ownerId?: string;
  ownerName?: string;
  // On this computer's copy of a collection downloaded from the cloud, the role the cloud gives its
  // owner here (`role` follows it); null on a collection made here.
  cloudRole?: Role | null;
}

// A kept version of a game (a game of a History collection): what it is a version of.
export interface Snapshot {
  id: string;
  sourceGameId: string | null;
  stateAt: string;
  kind: string;
  mine?: boolean;
}

// A row of a game list.
export interface GameSummary {
  id: string;
  white?: string | null;
  black?: string | null;
  whiteElo?: number | null;
  blackElo?: number | null;
  whitePlayerId?: string | null;
  blackPlayerId?: string | null;
  result?: string | null;
  event?: string | null;
  round?: string | null;
  gameDate?: string | null;
  eco?: string | null;
  opening?: string | null;
  gameType?: string | null;
  moveCount?: number | null;
  variantMoveCount?: number | null;
  hasComments?: boolean;
  tags?: { id: string; name: string; color?: string }[];
  deletedAt?: string | null;
  databaseId?: string | null;
  // The game search's rows: the collection each game is in.
  collectionName?: string | null;
  snapshot?: Snapshot | null;
}

export interface GameListAnswer {
  total: number;
  page: number;
  limit: number;
  pages: number;
  games: GameSummary[];
  linkedModelId?: string | null;
}

export interface ImportOptions {
  force?: boolean;
  checkRepertoire?: boolean;
  // Games with an illegal move keep the moves before it instead of counting as errors.
  keepPartial?: boolean;
}

export interface ImportLog {
  status: 'running' | 'ok' | 'error';
  totalGames?: number | null;
  imported: number;
  duplicates: number;
  errors: number;
  elapsedMs?: number;
  log?: string;
  fileName?: string;
  databaseId?: string;
  errorMessage?: string | null;
  // Games with an illegal move: errors, or kept up to it when `keptPartial`.
  illegalMoves?: number;
  keptPartial?: boolean;
}

export interface ImportHistoryRow {
  id: string;
  startedAt: string;
  fileName: string;
  fileSize?: number | null;
  imported: number;
  duplicates: number;
  errors: number;
  username?: string | null;
  status: 'running' | 'ok' | 'error';
  errorMessage?: string | null;
}

// An upload either starts an import or meets a file that came in before (409).
export type ImportStart =
  | { duplicate: false; importLogId: string }
  | { duplicate: true; previous: ImportHistoryRow | null; running: boolean };

export interface BulkTransferAnswer {
  moved?: number;
  copied?: number;
  targetName?: string;
  created?: boolean;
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
  list: () => get<Collection[]>('/collections'),
  async listCloud(): Promise<unknown[]> {
    const rows = await cloudRequest<unknown[]>('/collections');
    return (Array.isArray(rows) ? rows : []).map((c) =>
      c && typeof c === 'object' ? { ...c, id: `online:${(c as { id: unknown }).id}` } : c,
    );
  },
  // Every user's collections, for system administrators: kept by the cloud, asked there on the desktop.
  adminList: (page: { q?: string; offset?: number; limit?: number } = {}) =>
    cloudWhenLocal<{ collections: Collection[]; total: number }>(`/collections/admin${query({ ...page })}`),
  get: (id: string) => get<Collection>(`/collections/${id}`),
  ideaPosition: (id: string, fen: string) => get(`/collections/${id}/idea-position${query({ fen })}`),
  create: (fields: Record<string, unknown>) => post<Collection>('/collections', fields),
  update: (id: string, fields: Record<string, unknown>) => thenSync(id, patch(`/collections/${id}`, fields)),
  async setActive(id: string, active: boolean, cloudId?: string) {
    const answer = await thenSync(id, patch(`/collections/${id}/active`, { active }));
    if (cloudId) await cloud.patch(`/collections/${cloudId}/active`, { active }).catch(() => undefined);
    return answer;
  },
  setMyUses: (id: string, uses: string[]) => thenSync(id, patch(`/collections/${id}/my-uses`, { uses })),
  delete: (id: string) => del(`/collections/${id}`),
  setTags: (id: string, tagIds: string[]) => put(`/collections/${id}/tags`, { tagIds }),
  games: (id: string, filters: Query = {}) =>
    get<GameListAnswer>(`/collections/${id}/games${query(filters)}`),
  async allGames(id: string, filters: Query = {}, rowLimit = 10_000): Promise<GameSummary[]> {
    const rows: GameSummary[] = [];
    for (let page = 1; ; page++) {
      const answer = await collectionsApi.games(id, { ...filters, page, limit: 200 });
      rows.push(...(answer.games ?? []));
      if (page >= (answer.pages ?? 1) || rows.length >= rowLimit || !answer.games?.length) break;
    }
    return rows.slice(0, rowLimit);
  },
  // Multipart upload straight to the primary server; 409 means the file came in before.
  async importPgn(
    id: string,
    file: Blob,
    fileName: string,
    options: ImportOptions = {},
  ): Promise<ImportStart> {
    const form = new FormData();
    form.append('pgn', file, fileName);
    const res = await sendForm(
      `${primaryBase()}/api/collections/${id}/import${query({ force: options.force, checkRepertoire: options.checkRepertoire, keepPartial: options.keepPartial })}`,
      { method: 'POST', form, token: readKey('token') },
    );
    const body = (await res.json().catch(() => ({}))) as Record<string, unknown>;
    if (res.status === 409)
      return {
        duplicate: true,
        previous: (body.previous as ImportHistoryRow | undefined) ?? null,
        running: body.running === true,
      };
    if (!res.ok)
      throw new ApiError(
        res.status,
        typeof body.error === 'string' ? body.error : res.statusText,
        typeof body.code === 'string' ? body.code : undefined,
      );
    return { duplicate: false, importLogId: String(body.importLogId) };
  },
  importHistory: (id: string) => get<ImportHistoryRow[]>(`/collections/${id}/imports`),
  transfer: (id: string, targetId: string, mode: string) =>
    post(`/collections/${id}/transfer`, { targetId, mode }),
  bulkMove: (id: string, gameIds: string[], target: { targetId?: string; targetName?: string }) =>
    post<BulkTransferAnswer>(`/collections/${id}/bulk-move`, { gameIds, ...target }),
  bulkCopy: (id: string, gameIds: string[], target: { targetId?: string; targetName?: string }) =>
    post<BulkTransferAnswer>(`/collections/${id}/bulk-copy`, { gameIds, ...target }),
  bulkDelete: (id: string, gameIds: string[]) => post(`/collections/${id}/bulk-delete`, { gameIds }),
  bulkUpdate: (id: string, gameIds: string[], data: Record<string, unknown>) =>
    post(`/collections/${id}/bulk-update`, { gameIds, data }),
  /**
   * A new game: header members as the header editor takes them, and optionally the analysis board's
   * whole tree (`nodes`, its records in any order). All or nothing: a bad tree is 400 `invalid_tree`
   * naming the node (`nodeId`, `reason`); `nodeIds` maps the ids sent to the stored ones.
   */
  createGame: (id: string, fields: NewGameFields = {}) => post<NewGame>(`/collections/${id}/games`, fields),
  importOne: (id: string, pgn: string) =>
    post<{ gameId: string; duplicate: boolean }>(`/collections/${id}/import-one`, { pgn }),
  splitByEvent: (id: string) => post(`/collections/${id}/split-by-event`),
  splitAnnotations: (id: string) => post(`/collections/${id}/split-annotations`),
  // The PGN text of the chosen games (no ids: the whole collection); the caller saves it as a file.
  async downloadPgn(id: string, ids?: string[], clockWhite?: string, clockBlack?: string): Promise<string> {
    const body: Record<string, unknown> = {};
    if (ids) body.ids = ids.map((g) => g.replace(/^(?:online|cloud):/, ''));
    if (clockWhite) body.clockWhite = clockWhite;
    if (clockBlack) body.clockBlack = clockBlack;
    try {
      const text = await apiRequest<unknown>(`/collections/${id}/pgn`, {
        method: 'POST',
        body: JSON.stringify(body),
      });
      return typeof text === 'string' ? text : '';
    } catch (e) {
      if (e instanceof ApiError) throw new ApiError(e.status, 'Error descarregant PGN', e.code);
      throw e;
    }
  },
  checkDuplicates: (id: string, apply: boolean) => post(`/collections/${id}/check-duplicates`, { apply }),
  dedupeCrossSource: (id: string, apply: boolean) =>
    post(`/collections/${id}/dedupe-cross-source`, { apply }),
  dedupeAgainst: (id: string, otherId: string, apply: boolean) =>
    post(`/collections/${id}/dedupe-against`, { otherId, apply }),
  computeEco: (id: string, overwrite: boolean) => post(`/collections/${id}/compute-eco`, { overwrite }),
  normalizePlayers: (id: string) => post(`/collections/${id}/normalize-players`),
  setSort: (id: string, sortBy: string | null, sortDir: 'asc' | 'desc' = 'asc') =>
    patch(`/collections/${id}/sort`, { sortBy, sortDir }),
  duckRebuild: (id: string) => post(`/collections/${id}/duck-rebuild`),
  listAccess: (id: string) => get(`/collections/${id}/access`),
  grantAccess: (id: string, username: string, role: string) =>
    post(`/collections/${id}/access`, { username, role }),
  revokeAccess: (id: string, userId: string) => del(`/collections/${id}/access/${enc(userId)}`),
};

export const importLogApi = {
  get: (id: string) => get<ImportLog>(`/imports/${id}`),
};

export const cloudCollectionAccessApi = {
  list: (id: string) => cloud.get(`/collections/${id}/access`),
  grant: (id: string, username: string, role: string) =>
    cloud.post(`/collections/${id}/access`, { username, role }),
  revoke: (id: string, userId: string) => cloud.del(`/collections/${id}/access/${enc(userId)}`),
};
