// Players, preparation against an opponent and the game search.
import { del, get, post, query, type Query } from './http';

export const playersApi = {
  search: (q: string, limit = 20) => get(`/players/search${query({ q, limit })}`),
  get: (id: string) => get(`/players/${id}`),
  report: (id: string) => get(`/players/${id}/report`),
  headToHead: (ids: {
    aId?: string;
    aFideId?: string;
    aName?: string;
    bId?: string;
    bFideId?: string;
    bName?: string;
  }) => get(`/players/head-to-head${query(ids)}`),
  card: (who: { id?: string; fideId?: string; name?: string }) => get(`/players/card${query(who)}`),
  games: (id: string, limit?: number, offset?: number) =>
    get(`/players/${id}/games${query({ limit, offset })}`),
  followed: () => get('/players/followed'),
  addAlias: (id: string, alias: string) => post(`/players/${id}/aliases`, { alias }),
  removeAlias: (id: string) => del(`/players/aliases/${id}`),
  mergeAliases: (names: string[], target: string) => post('/players/merge-names', { names, target }),
  merge: (id: string, sourceId: string, rewriteNames = true) =>
    post(`/players/${id}/merge`, { sourceId, rewriteNames }),
  fideHistory: (fideId: string) => get(`/players/fide-history/${fideId}`),
  index: (filters: Query = {}) => get(`/players/index${query(filters)}`),
  indexStatus: () => get('/players/index/status'),
  rebuildIndex: () => post('/players/index/rebuild'),
  duplicates: (filters: Query = {}) => get(`/players/index/duplicates${query(filters)}`),
  mergeNames: (targetId: string, sourceIds: string[], name: string) =>
    post('/players/index/merge', { targetId, sourceIds, name }),
};

interface PrepFilters {
  player?: string[];
  gameTypes?: string[];
  sinceYear?: number;
}
const prep = (f: PrepFilters) => ({
  player: f.player,
  gameTypes: f.gameTypes?.join(','),
  sinceYear: f.sinceYear,
});

export const preparationApi = {
  players: (q: string, limit = 20) => get(`/preparation/players${query({ q, limit })}`),
  games: (f: PrepFilters & { color?: string; page?: number; limit?: number }) =>
    get(`/preparation/games${query({ color: f.color, page: f.page, limit: f.limit ?? 50, ...prep(f) })}`),
  summary: (f: PrepFilters) => get(`/preparation/summary${query(prep(f))}`),
  coverage: (f: PrepFilters & { myColor: 'white' | 'black'; first?: string[]; reply?: string }) =>
    get(
      `/preparation/coverage${query({
        myColor: f.myColor,
        first: f.myColor === 'white' ? f.first?.join(',') : undefined,
        reply: f.myColor === 'black' ? f.reply : undefined,
        ...prep(f),
      })}`,
    ),
  position: (f: PrepFilters & { fen: string; color?: string; limit?: number }) =>
    get(`/preparation/position${query({ fen: f.fen, color: f.color, limit: f.limit ?? 50, ...prep(f) })}`),
};

export const searchApi = {
  games: (filters: Query) => get(`/search/games${query(filters)}`),
};
