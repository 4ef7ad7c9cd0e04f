// The reference panels' reads: statistics and game pages reused for a minute, the previous rows kept
// while the next position loads, and asked again every 10 seconds while the server says `partial`.
import { keepPreviousData, queryOptions } from '@tanstack/react-query';
import { lichessApi } from '../../core/api/misc';
import { positionsApi, type PositionFilters } from '../../core/api/positions';
import { queryKeys } from '../../core/queries';
import type { FeaturedGame, MoveRow, PositionStats, RepertoireEntry } from './explorerRules';

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : Number(v) || 0);
const PARTIAL_RETRY = 10_000;

function readStats(answer: unknown): PositionStats {
  const o = (answer ?? {}) as Record<string, unknown>;
  const moves = Array.isArray(o.nextMoves) ? (o.nextMoves as Record<string, unknown>[]) : [];
  return {
    found: !!o.found,
    total: num(o.total),
    white: num(o.white),
    draws: num(o.draws),
    black: num(o.black),
    partial: o.partial === true,
    nextMoves: moves
      .filter((m) => typeof m.san === 'string')
      .map(
        (m) =>
          ({
            ...m,
            count: num(m.count),
            white: num(m.white),
            draws: num(m.draws),
            black: num(m.black),
          }) as MoveRow,
      ),
  };
}

export const statsRead = (filters: PositionFilters) =>
  queryOptions({
    queryKey: queryKeys.positions.stats(filters),
    queryFn: async () => readStats(await positionsApi.stats(filters)),
    staleTime: 60_000,
    placeholderData: keepPreviousData,
    retry: false,
    refetchInterval: (q) => (q.state.data?.partial ? PARTIAL_RETRY : false),
  });

// A listed game: what a move row features of a game, with its date and the move it played next.
export interface GameRow extends FeaturedGame {
  gameDate?: string;
  nextSan?: string;
}
export interface GamesPage {
  games: GameRow[];
  total: number | null;
  partial: boolean;
}

export const gamesRead = (filters: PositionFilters) =>
  queryOptions({
    queryKey: queryKeys.positions.games(filters),
    queryFn: async (): Promise<GamesPage> => {
      const page = await positionsApi.games(filters);
      return {
        games: (page.games as GameRow[])
          .filter((g) => g && g.gameId !== undefined)
          .map((g) => ({ ...g, gameId: String(g.gameId) })),
        total: page.total === undefined || page.total === null ? null : num(page.total),
        partial: page.partial === true,
      };
    },
    staleTime: 60_000,
    placeholderData: keepPreviousData,
    retry: false,
    refetchInterval: (q) => (q.state.data?.partial ? PARTIAL_RETRY : false),
  });

export const repertoireRead = (fen: string) =>
  queryOptions({
    queryKey: queryKeys.positions.repertoire(fen),
    queryFn: async () =>
      (await positionsApi.repertoire(fen)).map((e) => ({ ...e, id: String(e.id) })) as RepertoireEntry[],
    staleTime: 60_000,
    placeholderData: keepPreviousData,
    retry: false,
  });

export interface LichessMove {
  san: string;
  white: number;
  draws: number;
  black: number;
}
export interface LichessAnswer {
  white: number;
  draws: number;
  black: number;
  opening?: { eco?: string; name?: string } | null;
  moves: LichessMove[];
}

// Lichess answers are reused for five minutes.
export const lichessRead = (fen: string) =>
  queryOptions({
    queryKey: queryKeys.positions.lichess(fen),
    queryFn: () => lichessApi.explorer<LichessAnswer>(fen),
    staleTime: 5 * 60_000,
    gcTime: 5 * 60_000,
    retry: false,
  });
