// The game and its node list from the server; the tree's edits are useGameEditor's.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useMemo } from 'react';
import { gamesApi } from '../../core/api/index';
import type { GameRecord } from '../../core/chess';
import { indexTree } from '../../notation/tree';
import { queryKeys } from '../../core/queries';
import { isArchiveGame, readArchiveGame } from '../reference/archiveGame';

export const gameKey = queryKeys.game.one;
export const movesKey = queryKeys.game.moves;

/** The two reads of a game; asked for as soon as the page opens, also while the chess core loads. */
export function useGameRequests(gameId: string) {
  const client = useQueryClient();
  // The shared archive's games are read once from their PGN, read-only.
  const archive = () =>
    client.fetchQuery({
      queryKey: queryKeys.game.archive(gameId),
      queryFn: () => readArchiveGame(gameId),
      staleTime: Infinity,
    });
  const game = useQuery({
    queryKey: gameKey(gameId),
    queryFn: async () => (isArchiveGame(gameId) ? (await archive()).game : gamesApi.get(gameId)),
  });
  const moves = useQuery({
    queryKey: movesKey(gameId),
    queryFn: async () => (isArchiveGame(gameId) ? (await archive()).nodes : gamesApi.moves(gameId)),
  });
  return { game, moves };
}

export function useGame(gameId: string) {
  const client = useQueryClient();
  const { game, moves } = useGameRequests(gameId);
  const nodes = useMemo(() => moves.data ?? [], [moves.data]);
  const tree = useMemo(() => indexTree(nodes), [nodes]);

  const refreshMoves = useCallback(
    () => client.invalidateQueries({ queryKey: movesKey(gameId), exact: true }),
    [client, gameId],
  );
  const refreshGame = useCallback(
    () => client.invalidateQueries({ queryKey: gameKey(gameId), exact: true }),
    [client, gameId],
  );

  const patchGame = useCallback(
    (fields: Partial<GameRecord>) =>
      client.setQueryData<GameRecord>(gameKey(gameId), (g) => (g ? { ...g, ...fields } : g)),
    [client, gameId],
  );

  return {
    game: game.data,
    gameError: game.error,
    nodes,
    tree,
    loading: game.isPending || moves.isPending,
    refreshMoves,
    refreshGame,
    patchGame,
  };
}
