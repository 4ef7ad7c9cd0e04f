// The opening reference: games and statistics of a position, the repertoire entries that reach it.
import { apiRequest, cloudRequest, translateIds } from '../request';
import { isLocalBackendReady } from '../bases';
import { markCloud } from '../marking';
import { readKey } from '../storage';
import { get } from './http';

export interface PositionFilters {
  fen: string;
  /** The games that played this move (UCI) at the position, as the move's row counts them. */
  move?: string;
  offset?: number;
  limit?: number;
  meta?: boolean;
  players?: string[];
  playerColor?: 'white' | 'black' | 'both';
  sinceYear?: number;
  sort?: string;
  dir?: string;
  gameType?: string;
  playerSearch?: string;
  playerSearchColor?: string;
  source?: { referenceOnly: true } | { myGames: true } | { databaseIds: string[] };
  anyLine?: boolean;
  minElo?: number;
}

export function positionQuery(f: PositionFilters, stats: boolean): string {
  const q = new URLSearchParams({ fen: f.fen });
  if (!stats) {
    if (f.move) q.set('move', f.move);
    if (f.offset !== undefined) q.set('offset', String(f.offset));
    if (f.limit !== undefined) q.set('limit', String(f.limit));
    if (f.meta) q.set('meta', '1');
  }
  for (const p of f.players ?? []) q.append('player', p);
  if (f.players?.length && f.playerColor && f.playerColor !== 'both') q.set('playerColor', f.playerColor);
  if (f.sinceYear) q.set('sinceYear', String(f.sinceYear));
  // The games of a count are those it counts: the same Elo floor for both.
  if (f.minElo) q.set('minElo', String(f.minElo));
  if (f.sort) q.set('sort', f.sort);
  if (f.dir) q.set('dir', f.dir);
  if (f.gameType) q.set('gameType', f.gameType);
  if (f.playerSearch) {
    q.set('playerSearch', f.playerSearch);
    if (f.playerSearchColor) q.set('playerSearchColor', f.playerSearchColor);
  }
  if (f.source && 'referenceOnly' in f.source) q.set('referenceOnly', 'true');
  else if (f.source && 'myGames' in f.source) q.set('myGames', 'true');
  else if (f.source && 'databaseIds' in f.source) q.set('databaseIds', f.source.databaseIds.join(','));
  if (stats && f.anyLine) q.set('anyLine', 'true');
  return q.toString();
}

export interface PositionGames {
  games: unknown[];
  cap?: unknown;
  total?: unknown;
  partial?: unknown;
}

type RepertoireEntry = { id?: unknown; isModel?: boolean; [k: string]: unknown };

/** The local answer, then the cloud's entries whose collection has no local counterpart (as `cloud:`
 * ids), non-model entries before model collections. */
export function mergeRepertoire(
  local: RepertoireEntry[],
  remote: RepertoireEntry[],
  counterparts: Record<string, unknown>,
): RepertoireEntry[] {
  const extra = remote
    .filter((e) => !counterparts[String(e.id)])
    .map((e) => markCloud({ ...e, id: `cloud:${String(e.id)}` }));
  const all = [...local, ...extra];
  return [...all.filter((e) => !e.isModel), ...all.filter((e) => e.isModel)];
}

export const positionsApi = {
  orvelPgn: (id: string) => get<string>(`/positions/orvel-pgn/${id}`),
  async games(filters: PositionFilters): Promise<PositionGames> {
    const answer = await apiRequest<unknown>(`/positions/games?${positionQuery(filters, false)}`);
    if (Array.isArray(answer)) return { games: answer };
    const o = (answer ?? {}) as Record<string, unknown>;
    const games = (o.games ?? o.rows ?? o.items ?? []) as unknown[];
    return { games, cap: o.cap, total: o.total, partial: o.partial };
  },
  stats: (filters: PositionFilters) => get(`/positions/stats?${positionQuery(filters, true)}`),
  async repertoire(fen: string): Promise<RepertoireEntry[]> {
    const path = `/positions/repertoire?fen=${encodeURIComponent(fen)}`;
    const local = ((await get<RepertoireEntry[]>(path)) ?? []) as RepertoireEntry[];
    if (!isLocalBackendReady() || !readKey('cloudToken')) return local;
    const remote = await cloudRequest<RepertoireEntry[]>(path).catch(() => [] as RepertoireEntry[]);
    const ids = [...new Set((remote ?? []).map((e) => String(e.id)))];
    const maps = ids.length ? await translateIds('cloud', [], ids).catch(() => null) : null;
    return mergeRepertoire(local, remote ?? [], maps?.databases ?? {});
  },
  collection: () => get('/orvel/collection'),
};
