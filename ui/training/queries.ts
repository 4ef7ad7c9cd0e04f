// The training reads the plan, the badge and the trainers share, and what refreshes them.
import { queryOptions } from '@tanstack/react-query';
import { trainingApi, type TodayRecord, type TrainingRecord } from '../core/api/training';
import { queryKeys } from '../core/queries';
import { queryClient } from '../core/queryClient';

// Today's record and the overview are reused for 30 s, the activity for a minute.
// Ticks of outside trainings sent and not yet answered. A read of the day answered meanwhile may
// have been taken before the tick reached the server: the tick is laid over it, not undone by it.
const sentTicks = new Map<string, boolean>();

export const todayRead = queryOptions({
  queryKey: queryKeys.training.today,
  queryFn: async () => {
    const record = await trainingApi.today();
    return [...sentTicks].reduce(withExternalDone, record);
  },
  staleTime: 30_000,
});

export const overviewRead = queryOptions({
  queryKey: queryKeys.training.overview,
  queryFn: async () => (await trainingApi.overview())?.collections ?? [],
  staleTime: 30_000,
});

export const activityRead = queryOptions({
  queryKey: queryKeys.training.activity,
  queryFn: async () => (await trainingApi.activity())?.days ?? [],
  staleTime: 60_000,
});

export const goalsLogRead = queryOptions({
  queryKey: queryKeys.training.goalsLog,
  queryFn: async () => (await trainingApi.goalsLog())?.entries ?? [],
});

// The training records of a collection's games, by game id (games never trained are absent).
export const collectionTrainingRead = (id: string) =>
  queryOptions({
    queryKey: queryKeys.training.collection(id),
    queryFn: async () => (await trainingApi.collection(id)) ?? {},
    staleTime: 30_000,
  });

// After an attempt or a line: the day's count, the week, the activity and the collections' counts.
export function refreshTrainingDay() {
  for (const queryKey of [queryKeys.training.today, queryKeys.training.activity, queryKeys.training.overview])
    void queryClient.invalidateQueries({ queryKey });
}

// A game's record changed (excluded, attempted): the lists that show it follow.
export function recordChanged(collectionId: string | null | undefined, record: TrainingRecord | null) {
  if (collectionId && record)
    queryClient.setQueryData<Record<string, TrainingRecord>>(
      queryKeys.training.collection(collectionId),
      (old) => ({ ...old, [record.gameId]: record }),
    );
  void queryClient.invalidateQueries({ queryKey: queryKeys.training.overview });
}

function withExternalDone(record: TodayRecord, [id, done]: [string, boolean]): TodayRecord {
  return { ...record, external: [...(record.external ?? []).filter((e) => e.id !== id), { id, done }] };
}

function setTodayExternal(id: string, done: boolean) {
  queryClient.setQueryData<TodayRecord>(queryKeys.training.today, (old) =>
    old ? withExternalDone(old, [id, done]) : old,
  );
}

// A tick of an outside training shows at once and stays through any read answered before the
// server has it; a refused tick is put back and its error thrown to the caller.
export async function tickExternal(id: string, done: boolean): Promise<void> {
  sentTicks.set(id, done);
  setTodayExternal(id, done);
  try {
    await trainingApi.setExternalDone(id, done);
  } catch (e) {
    setTodayExternal(id, !done);
    throw e;
  } finally {
    if (sentTicks.get(id) === done) sentTicks.delete(id);
    void queryClient.invalidateQueries({ queryKey: queryKeys.training.today });
  }
}
