// The game a trainer works on: its record, its moves and its training record. The game and its moves
// are read again whenever the window gets the focus back, so edits made in another window reach a
// running session.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { gamesApi } from '../../core/api/games';
import { trainingApi, type TrainingRecord } from '../../core/api/training';
import type { GameRecord, NodeRecord } from '../../core/chess';
import { queryKeys } from '../../core/queries';
import { useRereadOnFocus } from '../exercises/reads';

export function useTrainedGame(gameId: string) {
  const client = useQueryClient();
  const game = useQuery({
    queryKey: queryKeys.game.one(gameId),
    queryFn: () => gamesApi.get(gameId),
  });
  const nodes = useQuery({
    queryKey: queryKeys.game.moves(gameId),
    queryFn: async () => (await gamesApi.moves(gameId)) ?? [],
  });
  const record = useQuery({
    queryKey: queryKeys.training.game(gameId),
    queryFn: () => trainingApi.game(gameId),
  });
  useRereadOnFocus(gameId);
  const setRecord = (next: TrainingRecord) => client.setQueryData(queryKeys.training.game(gameId), next);
  return {
    game: game.data as GameRecord | undefined,
    nodes: nodes.data as NodeRecord[] | undefined,
    record: record.data,
    setRecord,
    loading: game.isPending || nodes.isPending || record.isPending,
    error: game.error ?? nodes.error ?? record.error,
  };
}
