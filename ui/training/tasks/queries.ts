// The reads of the repertoire tasks and the changes that settle them: the cached lists and count
// follow each answer at once, then are read again.
import { queryOptions } from '@tanstack/react-query';
import { repertoireTasksApi, type RepertoireTask, type TaskStatus } from '../../core/api/repertoireTasks';
import { queryKeys } from '../../core/queries';
import { queryClient } from '../../core/queryClient';
import { refreshTrainingDay } from '../queries';
import type { TaskView } from './rules';

export const taskListRead = (view: TaskView) =>
  queryOptions({
    queryKey: queryKeys.repertoireTaskList(view),
    queryFn: async () => (await repertoireTasksApi.list(view.status, view.sort, view.dir)) ?? [],
  });

// The navigation's badge: reused for a minute, read again every two, never retried (a server without
// the count simply shows no badge).
export const taskCountRead = queryOptions({
  queryKey: queryKeys.repertoireTaskCount,
  queryFn: async () => {
    const answer = await repertoireTasksApi.count();
    return typeof answer?.open === 'number' ? answer.open : 0;
  },
  staleTime: 60_000,
  refetchInterval: 120_000,
  retry: false,
});

export const taskRead = (id: string) =>
  queryOptions({
    queryKey: queryKeys.repertoireTask(id),
    queryFn: () => repertoireTasksApi.get(id),
  });

const isClosed = (s: TaskStatus) => s !== 'open';

const LISTS = { queryKey: queryKeys.repertoireTaskLists };

// Settled tasks leave the list they were in and their own record takes the new status; the open
// count moves by the tasks that changed sides (as far as this window knew them).
function settled(ids: readonly string[], status: TaskStatus) {
  const changing = new Set(ids.map(String));
  const before = new Map<string, TaskStatus>();
  for (const id of changing) {
    const one = queryClient.getQueryData<RepertoireTask>(queryKeys.repertoireTask(id));
    if (one) before.set(id, one.status);
  }
  for (const [key, rows] of queryClient.getQueriesData<RepertoireTask[]>(LISTS)) {
    if (!rows) continue;
    for (const row of rows) if (changing.has(String(row.id))) before.set(String(row.id), row.status);
    const openList = key[2] === 'open';
    queryClient.setQueryData<RepertoireTask[]>(key, (old) =>
      old?.flatMap((row) =>
        !changing.has(String(row.id)) ? [row] : openList === !isClosed(status) ? [{ ...row, status }] : [],
      ),
    );
  }
  for (const id of changing)
    queryClient.setQueryData<RepertoireTask>(queryKeys.repertoireTask(id), (old) =>
      old ? { ...old, status } : old,
    );
  let shift = 0;
  for (const was of before.values())
    if (isClosed(was) !== isClosed(status)) shift += isClosed(status) ? -1 : 1;
  if (shift)
    queryClient.setQueryData<number>(queryKeys.repertoireTaskCount, (n) =>
      n === undefined ? n : Math.max(0, n + shift),
    );
  void queryClient.invalidateQueries({ queryKey: queryKeys.repertoireTasks });
  // A task done counts as repertoire training of the day.
  if (status === 'done') refreshTrainingDay();
}

export async function setTaskStatus(id: string, status: TaskStatus): Promise<void> {
  await repertoireTasksApi.update(id, status);
  settled([id], status);
}

/** Sets one task's status; when the request fails but the task already has that status (another
 * window settled it), that counts as done. Otherwise the failure is thrown. */
export async function settleTask(id: string, status: TaskStatus): Promise<void> {
  try {
    await setTaskStatus(id, status);
  } catch (failure) {
    const now = await repertoireTasksApi.get(id).catch(() => null);
    if (now?.status !== status) throw failure;
    settled([id], status);
  }
}

export async function setTasksStatus(ids: readonly string[], status: TaskStatus): Promise<void> {
  if (!ids.length) return;
  await repertoireTasksApi.bulkUpdate([...ids], status);
  settled(ids, status);
}

export async function removeTask(id: string): Promise<void> {
  await repertoireTasksApi.remove(id);
  for (const [key] of queryClient.getQueriesData<RepertoireTask[]>(LISTS))
    queryClient.setQueryData<RepertoireTask[]>(key, (old) => old?.filter((row) => String(row.id) !== id));
  queryClient.removeQueries({ queryKey: queryKeys.repertoireTask(id), exact: true });
  void queryClient.invalidateQueries({ queryKey: queryKeys.repertoireTasks });
}

// New tasks from a search or an import: every read of them again.
export const refreshTasks = () => void queryClient.invalidateQueries({ queryKey: queryKeys.repertoireTasks });
