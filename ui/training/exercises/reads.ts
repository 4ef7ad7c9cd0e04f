// The drills' reads: a collection's exercises (every live game by id) and one exercise's game and
// moves, read again when the window gets the focus back so that edits made elsewhere show.
import { queryOptions, useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect } from 'react';
import { collectionsApi, type GameSummary } from '../../core/api/collections';
import { gamesApi } from '../../core/api/games';
import type { GameRecord, NodeRecord } from '../../core/chess';
import { queryKeys } from '../../core/queries';
import { queryClient } from '../../core/queryClient';

const byId = (a: GameSummary, b: GameSummary) => {
  const x = Number(a.id);
  const y = Number(b.id);
  return Number.isFinite(x) && Number.isFinite(y) ? x - y : a.id.localeCompare(b.id);
};

export const liveGamesRead = (collectionId: string) =>
  queryOptions({
    queryKey: queryKeys.collections.allGames(collectionId),
    queryFn: async () => (await collectionsApi.allGames(collectionId)).filter((g) => !g.deletedAt).sort(byId),
  });

export const exerciseGameRead = (gameId: string) =>
  queryOptions({
    queryKey: queryKeys.game.one(gameId),
    queryFn: () => gamesApi.get(gameId) as Promise<GameRecord>,
  });

export const exerciseMovesRead = (gameId: string) =>
  queryOptions({
    queryKey: queryKeys.game.moves(gameId),
    queryFn: async () => ((await gamesApi.moves(gameId)) ?? []) as NodeRecord[],
  });

// The next exercise is asked for in advance.
export function prefetchExercise(gameId: string | undefined) {
  if (!gameId) return;
  void queryClient.prefetchQuery(exerciseGameRead(gameId));
  void queryClient.prefetchQuery(exerciseMovesRead(gameId));
}

// A parked exercise comes back as it is now: what was edited meanwhile must not show from the cache.
export function forgetExercise(gameId: string) {
  queryClient.removeQueries({ queryKey: queryKeys.game.one(gameId), exact: true });
  queryClient.removeQueries({ queryKey: queryKeys.game.moves(gameId), exact: true });
}

// A game and its moves are read again whenever the window gets the focus back.
export function useRereadOnFocus(gameId: string) {
  const client = useQueryClient();
  useEffect(() => {
    const reread = () => {
      void client.refetchQueries({ queryKey: queryKeys.game.one(gameId), exact: true });
      void client.refetchQueries({ queryKey: queryKeys.game.moves(gameId), exact: true });
    };
    window.addEventListener('focus', reread);
    return () => window.removeEventListener('focus', reread);
  }, [client, gameId]);
}

export function useExercise(gameId: string) {
  const game = useQuery(exerciseGameRead(gameId));
  const moves = useQuery(exerciseMovesRead(gameId));
  useRereadOnFocus(gameId);
  return {
    game: game.data,
    nodes: moves.data,
    error: game.error ?? moves.error,
  };
}
