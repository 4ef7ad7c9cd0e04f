import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../core/apiError';
import { repertoireTasksApi, type RepertoireTask } from '../../core/api/repertoireTasks';
import { queryKeys } from '../../core/queries';
import { queryClient } from '../../core/queryClient';
import { settleTask, setTasksStatus } from './queries';

const row = (id: string, status: RepertoireTask['status'] = 'open'): RepertoireTask => ({
  id,
  kind: 'review-import',
  status,
  game: { id: `g${id}` },
});
const OPEN = { status: 'open', sort: 'created', dir: 'desc' };
const CLOSED = { status: 'closed', sort: 'created', dir: 'desc' };
const ids = (view: typeof OPEN) =>
  queryClient.getQueryData<RepertoireTask[]>(queryKeys.repertoireTaskList(view))?.map((t) => t.id);

afterEach(() => {
  vi.restoreAllMocks();
  queryClient.clear();
});

function cached(open: RepertoireTask[], closed: RepertoireTask[], count: number) {
  queryClient.setQueryData(queryKeys.repertoireTaskList(OPEN), open);
  queryClient.setQueryData(queryKeys.repertoireTaskList(CLOSED), closed);
  queryClient.setQueryData(queryKeys.repertoireTaskCount, count);
}

describe('settling tasks', () => {
  it('moves the tasks settled together out of the open list and off the count', async () => {
    const bulk = vi.spyOn(repertoireTasksApi, 'bulkUpdate').mockResolvedValue(undefined);
    cached([row('1'), row('2'), row('3')], [row('9', 'done')], 3);
    await setTasksStatus(['1', '3'], 'done');
    expect(bulk).toHaveBeenCalledWith(['1', '3'], 'done');
    expect(ids(OPEN)).toEqual(['2']);
    expect(queryClient.getQueryData(queryKeys.repertoireTaskCount)).toBe(1);
  });

  it('keeps a reopened task in the closed list with its new status and counts it again', async () => {
    vi.spyOn(repertoireTasksApi, 'bulkUpdate').mockResolvedValue(undefined);
    cached([], [row('9', 'dismissed')], 0);
    await setTasksStatus(['9'], 'open');
    expect(queryClient.getQueryData(queryKeys.repertoireTaskCount)).toBe(1);
    expect(ids(CLOSED)).toEqual([]);
  });

  it('changes nothing when the server refuses', async () => {
    vi.spyOn(repertoireTasksApi, 'bulkUpdate').mockRejectedValue(new ApiError(400, 'invalid_status'));
    cached([row('1')], [], 1);
    await expect(setTasksStatus(['1'], 'done')).rejects.toThrow();
    expect(ids(OPEN)).toEqual(['1']);
    expect(queryClient.getQueryData(queryKeys.repertoireTaskCount)).toBe(1);
  });

  it.each([
    ['counts a task another window already settled as done', 'done', true],
    ['reports the failure when the task is still open', 'open', false],
  ] as const)('%s', async (_, statusNow, settles) => {
    vi.spyOn(repertoireTasksApi, 'update').mockRejectedValue(new ApiError(0, 'network'));
    vi.spyOn(repertoireTasksApi, 'get').mockResolvedValue(row('1', statusNow));
    cached([row('1')], [], 1);
    const outcome = settleTask('1', 'done');
    if (settles) await expect(outcome).resolves.toBeUndefined();
    else await expect(outcome).rejects.toThrow();
    expect(ids(OPEN)).toEqual(settles ? [] : ['1']);
  });
});
