// The game and its node list from the server; the tree's edits are useGameEditor's.
import { queryOptions, useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useMemo } from 'react';
import { gamesApi } from '../../core/api/index';
import { readLiveGame } from '../../core/liveEdits';
import type { GameRecord } from '../../core/chess';
import { indexTree } from '../../notation/tree';
import { queryKeys } from '../../core/queries';
import { queryClient } from '../../core/queryClient';
import { isArchiveGame, readArchiveGame } from '../reference/archiveGame';

export const gameKey = queryKeys.game.one;
// A relayed live game lives in the window (core/liveEdits.ts), which its live page keeps current.
const isLiveGame = (gameId: string) => gameId.startsWith('live:');
export const movesKey = queryKeys.game.moves;

// A game of the shared archive is read once from its PGN: its record and its moves come from that read.
const archiveRead = (gameId: string) =>
  queryOptions({
    queryKey: queryKeys.game.archive(gameId),
    queryFn: () => readArchiveGame(gameId),
    staleTime: Infinity,
  });

/** A game's record wherever it lives: every reader of the game's key (tabs, title, actions) asks
 * through this, so the first one to ask never reads an archive game from the games endpoint. */
export const gameRead = (gameId: string) =>
  queryOptions({
    queryKey: gameKey(gameId),
    queryFn: async () => {
      if (isLiveGame(gameId)) return readLiveGame(gameId).game as GameRecord;
      return isArchiveGame(gameId)
        ? (await queryClient.fetchQuery(archiveRead(gameId))).game
        : gamesApi.get(gameId);
    },
  });

export const movesRead = (gameId: string) =>
  queryOptions({
    queryKey: movesKey(gameId),
    queryFn: async () => {
      if (isLiveGame(gameId)) return readLiveGame(gameId).nodes;
      return isArchiveGame(gameId)
        ? (await queryClient.fetchQuery(archiveRead(gameId))).nodes
        : gamesApi.moves(gameId);
    },
  });

/** The two reads of a game; asked for as soon as the page opens, also while the chess core loads. */
export function useGameRequests(gameId: string) {
  const game = useQuery(gameRead(gameId));
  const moves = useQuery(movesRead(gameId));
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
