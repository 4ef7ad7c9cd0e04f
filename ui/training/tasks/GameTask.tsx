// A game page opened from a repertoire task (`?task=`): the task read, the working copy taken
// outside the desktop, the move and side the page opens at, and the bar that settles the task.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { Link, useNavigate, useSearchParams } from 'react-router-dom';
import { repertoireTasksApi, type RepertoireTask, type TaskStatus } from '../../core/api/repertoireTasks';
import type { NodeRecord } from '../../core/chess';
import { useT } from '../../core/i18n';
import { isDesktop } from '../../core/platform';
import { errorText } from '../../kit/errorText';
import { useAction } from '../../kit/useAction';
import { settleTask, taskRead } from './queries';
import { blackOnly, taskNode, taskShownOn } from './rules';
import { TaskButtons } from './TaskButtons';
import './tasks.css';

/** The task the page was opened for, and what it asks of the page once the moves are read: the node
 * to show (`go`) and the board turned for a Black repertoire (`flip`), each once. */
export function useGameTask(
  gameId: string,
  nodes: NodeRecord[],
  loading: boolean,
  go: (id: string | null) => void,
  flip: () => void,
) {
  const [search] = useSearchParams();
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const taskId = search.get('task');
  const task = useQuery({ ...taskRead(taskId ?? ''), enabled: !!taskId });
  const data = task.data ?? null;
  const shownOn = data ? taskShownOn(data, gameId) : null;
  // Why the working copy could not be made: null while nothing failed.
  const [copyError, setCopyError] = useState<string | null>(null);

  // In a browser the user works on a copy of the game, made once for the task.
  const copying = useRef(false);
  const wantsCopy = !!data && !isDesktop() && data.status === 'open' && shownOn === 'game';
  useEffect(() => {
    if (!wantsCopy || !data || copying.current) return;
    copying.current = true;
    const open = (copyId: string) => void navigate(`/games/${copyId}?task=${data.id}`, { replace: true });
    if (data.workGameId) {
      open(String(data.workGameId));
      return;
    }
    repertoireTasksApi.work(String(data.id)).then(
      (answer) => {
        if (!answer?.gameId) return setCopyError('');
        // The copy page finds its task by the copy's id: the task read before the copy existed
        // does not name it yet.
        const key = taskRead(String(data.id)).queryKey;
        queryClient.setQueryData<RepertoireTask>(key, (old) => old && { ...old, workGameId: answer.gameId });
        void queryClient.invalidateQueries({ queryKey: key });
        open(String(answer.gameId));
      },
      (e: unknown) => setCopyError(errorText(e)),
    );
  }, [wantsCopy, data, navigate, queryClient]);

  const placed = useRef('');
  useEffect(() => {
    if (!data || shownOn === null || loading || !nodes.length || wantsCopy) return;
    const key = `${data.id}:${gameId}`;
    if (placed.current === key) return;
    placed.current = key;
    go(taskNode(nodes, data, shownOn === 'copy'));
    if (blackOnly(data.database)) flip();
  }, [data, shownOn, loading, nodes, gameId, wantsCopy, go, flip]);

  return { taskId, task: data, failed: task.isError, copyError };
}

export function TaskBar({ task, copyError }: { task: RepertoireTask; copyError: string | null }) {
  const t = useT();
  const navigate = useNavigate();
  const action = useAction();
  const set = (status: TaskStatus) =>
    action.run(
      async () => {
        await settleTask(String(task.id), status);
        if (status !== 'open') navigate('/repertoire');
      },
      () => t('repertoireTasks.updateFailed'),
    );
  return (
    <div
      className="vk-task-bar"
      role="region"
      aria-label={t('repertoireTasks.bar.title')}
      data-testid="task-bar"
    >
      <strong>{t('repertoireTasks.bar.title')}</strong>
      {task.status !== 'open' ? (
        <span className="vk-task-badge" data-testid="task-bar-status">
          {t(task.status === 'done' ? 'repertoireTasks.bar.done' : 'repertoireTasks.dismissedBadge')}
        </span>
      ) : null}
      <span className="vk-spacer" />
      <TaskButtons
        task={task}
        busy={action.busy}
        onSet={(status) => void set(status)}
        testPrefix="task-bar"
      />
      <Link to="/repertoire">{t('trainer.backToTasks')}</Link>
      {action.error ? (
        <p className="vk-error" data-testid="task-bar-error">
          {action.error}
        </p>
      ) : null}
      {copyError !== null ? (
        <p className="vk-error" data-testid="task-bar-copy-error">
          {t('repertoireTasks.bar.copyFailed')}
          {copyError ? ` ${copyError}` : ''}
        </p>
      ) : null}
    </div>
  );
}
