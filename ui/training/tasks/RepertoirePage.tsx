// The repertoire page (`/repertoire`): the tasks that tie played games to the repertoire, filtered,
// sorted and settled one by one or together, and the search of a collection that makes new ones.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { Link, useNavigate } from 'react-router-dom';
import type { RepertoireTask, TaskStatus } from '../../core/api/repertoireTasks';
import { useT } from '../../core/i18n';
import { canOpenInNewTab } from '../../core/links';
import { usePrefs } from '../../core/PrefsProvider';
import { ConfirmDialog } from '../../kit/Dialog';
import { errorText } from '../../kit/errorText';
import { usePageTitle } from '../../kit/pageTitle';
import { useAction } from '../../kit/useAction';
import { Figurine } from '../../notation/Figurine';
import { removeTask, setTasksStatus, setTaskStatus, taskListRead } from './queries';
import {
  analysisPath,
  expectedShown,
  failedLines,
  groupByKind,
  KIND_KEYS,
  LIST_LIMIT,
  movePrefix,
  readTaskView,
  repeatCount,
  repertoireMarks,
  taskPath,
  writeTaskView,
  type TaskView,
} from './rules';
import { ScanPanel } from './ScanPanel';
import { TaskButtons } from './TaskButtons';
import './tasks.css';

export function RepertoirePage() {
  const t = useT();
  usePageTitle(t('nav.menu.repertoireTasks'));
  const [view, setViewState] = useState<TaskView>(readTaskView);
  const setView = (next: Partial<TaskView>) => {
    const v = { ...view, ...next };
    writeTaskView(v);
    setViewState(v);
    setSelected(new Set());
  };
  const list = useQuery(taskListRead(view));
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const bulk = useAction();
  const [scanning, setScanning] = useState(false);
  const tasks = list.data ?? [];
  const shownIds = tasks.map((task) => String(task.id));
  const chosen = shownIds.filter((id) => selected.has(id));
  const allChosen = shownIds.length > 0 && chosen.length === shownIds.length;

  const settle = (status: TaskStatus) =>
    bulk.run(
      async () => {
        await setTasksStatus(chosen, status);
        setSelected(new Set());
      },
      () => t('repertoireTasks.bulkFailed'),
    );
  const toggle = (id: string) =>
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  return (
    <div className="vk-page vk-tasks" data-testid="repertoire-page">
      <div className="vk-row">
        <h1>{t('nav.menu.repertoireTasks')}</h1>
        <Link to="/review" data-testid="tasks-review-link">
          {t('review.title')}
        </Link>
        <button
          type="button"
          onClick={() => setScanning((s) => !s)}
          aria-expanded={scanning}
          data-testid="scan-open"
        >
          {t('repertoireTasks.scan.button')}
        </button>
      </div>
      {scanning ? <ScanPanel onClose={() => setScanning(false)} /> : null}
      <div className="vk-tasks-toolbar">
        <div className="vk-tabs" role="tablist">
          {(['open', 'closed'] as const).map((status) => (
            <button
              key={status}
              type="button"
              role="tab"
              aria-selected={view.status === status}
              data-testid={`tasks-status-${status}`}
              onClick={() => setView({ status })}
            >
              {t(status === 'open' ? 'repertoireTasks.statusOpen' : 'repertoireTasks.statusClosed')}
            </button>
          ))}
        </div>
        <label>
          {t('repertoireTasks.sortBy')}{' '}
          <select
            value={view.sort}
            data-testid="tasks-sort"
            onChange={(e) => setView({ sort: e.target.value as TaskView['sort'] })}
          >
            <option value="created">{t('repertoireTasks.sortCreated')}</option>
            <option value="date">{t('repertoireTasks.sortDate')}</option>
            <option value="elo" title={t('repertoireTasks.sortEloHint')}>
              {t('repertoireTasks.sortElo')}
            </option>
          </select>
        </label>
        <select
          value={view.dir}
          aria-label={t('collections.sortTitle')}
          data-testid="tasks-dir"
          onChange={(e) => setView({ dir: e.target.value as TaskView['dir'] })}
        >
          <option value="desc">{t('collections.desc')}</option>
          <option value="asc">{t('collections.asc')}</option>
        </select>
      </div>
      {tasks.length > 0 ? (
        <div className="vk-tasks-bulk">
          <label>
            <input
              type="checkbox"
              checked={allChosen}
              data-testid="tasks-select-all"
              onChange={() => setSelected(allChosen ? new Set() : new Set(shownIds))}
            />{' '}
            {t('repertoireTasks.selectAll')}
          </label>
          {(view.status === 'open'
            ? ([
                ['done', 'repertoireTasks.markSelectedDone', 'tasks-bulk-done'],
                ['dismissed', 'repertoireTasks.dismissSelected', 'tasks-bulk-dismiss'],
              ] as const)
            : ([['open', 'repertoireTasks.reopenSelected', 'tasks-bulk-reopen']] as const)
          ).map(([status, label, testId]) => (
            <button
              key={status}
              type="button"
              disabled={!chosen.length || bulk.busy}
              data-testid={testId}
              onClick={() => void settle(status)}
            >
              {t(label)}
            </button>
          ))}
          {bulk.error ? <span className="vk-error">{bulk.error}</span> : null}
        </div>
      ) : null}
      {list.isPending ? (
        <div className="vk-spinner" role="status" aria-label={t('common.loading')} />
      ) : list.isError ? (
        <p className="vk-error">{errorText(list.error)}</p>
      ) : tasks.length === 0 ? (
        view.status === 'open' ? (
          <div className="vk-tasks-empty" data-testid="tasks-empty">
            <h2>{t('repertoireTasks.emptyOpenTitle')}</h2>
            <p className="vk-muted">{t('repertoireTasks.emptyOpenHint')}</p>
          </div>
        ) : (
          <p className="vk-muted" data-testid="tasks-empty">
            {t('repertoireTasks.emptyClosed')}
          </p>
        )
      ) : (
        <>
          {tasks.length >= LIST_LIMIT ? (
            <p className="vk-hint" data-testid="tasks-truncated">
              {t('repertoireTasks.truncated', { n: LIST_LIMIT })}
            </p>
          ) : null}
          {groupByKind(tasks).map((group) => (
            <section key={group.kind} className="vk-tasks-group" data-kind={group.kind}>
              <h2>{t(KIND_KEYS[group.kind], { count: group.tasks.length })}</h2>
              <ul>
                {group.tasks.map((task) => (
                  <TaskRow
                    key={task.id}
                    task={task}
                    checked={selected.has(String(task.id))}
                    onCheck={() => toggle(String(task.id))}
                  />
                ))}
              </ul>
            </section>
          ))}
        </>
      )}
    </div>
  );
}

function Move({ san }: { san: string }) {
  const { prefs } = usePrefs();
  return <Figurine san={san} notation={prefs.notation} set={prefs.figurineSet} />;
}

function TaskRow({
  task,
  checked,
  onCheck,
}: {
  task: RepertoireTask;
  checked: boolean;
  onCheck: () => void;
}) {
  const t = useT();
  const navigate = useNavigate();
  const action = useAction();
  const [confirmDelete, setConfirmDelete] = useState(false);
  const game = task.game;
  const players = game ? `${game.white || '?'} – ${game.black || '?'}` : '—';
  const path = taskPath(task);
  const analysis = analysisPath(task);
  const prefix = movePrefix(task.payload);
  const expected = expectedShown(task.payload);
  const repeated = repeatCount(task.payload);
  const set = (status: TaskStatus) =>
    action.run(
      () => setTaskStatus(String(task.id), status),
      () => t('repertoireTasks.updateFailed'),
    );
  return (
    <li className="vk-task" data-testid="task-row" data-task-id={task.id}>
      <input
        type="checkbox"
        checked={checked}
        onChange={onCheck}
        aria-label={players}
        data-testid="task-select"
      />
      <div className="vk-task-main">
        <div className="vk-task-title">
          {path ? (
            <Link to={path} data-testid="task-open">
              {players}
            </Link>
          ) : (
            <span>{players}</span>
          )}
          {task.status === 'dismissed' ? (
            <span className="vk-task-badge" data-testid="task-dismissed">
              {t('repertoireTasks.dismissedBadge')}
            </span>
          ) : null}
        </div>
        <div className="vk-task-facts vk-muted">
          {task.database ? (
            <span>
              {t('repertoireTasks.repertoire')}: {repertoireMarks(task.database)} {task.database.name ?? ''}
            </span>
          ) : null}
          {prefix && task.payload?.moveSan ? (
            <span data-testid="task-move">
              {prefix} <Move san={task.payload.moveSan} />
            </span>
          ) : null}
          {expected.moves.length ? (
            <span data-testid="task-expected">
              {t('repertoireTasks.insteadOf')}{' '}
              {expected.moves.map((san, i) => (
                <span key={san}>
                  {i ? ', ' : ''}
                  <Move san={san} />
                </span>
              ))}
              {expected.more ? ', …' : ''}
            </span>
          ) : null}
          {repeated > 1 ? (
            <span className="vk-warning" title={t('repertoireTasks.repeated')} data-testid="task-count">
              ×{repeated}
            </span>
          ) : null}
          {task.kind === 'review-failed' ? (
            <span>
              {t('repertoireTasks.linesToReview')}: {failedLines(task.payload)}
            </span>
          ) : null}
        </div>
      </div>
      <div className="vk-task-actions">
        {analysis ? (
          <>
            <button type="button" onClick={() => navigate(analysis)} data-testid="task-analysis">
              {t('repertoireTasks.openAnalysis')}
            </button>
            {canOpenInNewTab() ? (
              <a href={analysis} target="_blank" rel="noreferrer">
                {t('repertoireTasks.newTab')}
              </a>
            ) : null}
          </>
        ) : null}
        <TaskButtons task={task} busy={action.busy} onSet={(status) => void set(status)} testPrefix="task" />
        <button
          type="button"
          className="vk-danger"
          onClick={() => setConfirmDelete(true)}
          data-testid="task-delete"
        >
          {t('repertoireTasks.delete')}
        </button>
        {action.error ? <span className="vk-error">{action.error}</span> : null}
      </div>
      {confirmDelete ? (
        <ConfirmDialog
          title={t('repertoireTasks.deleteTitle')}
          text={t('repertoireTasks.deleteText')}
          action={t('repertoireTasks.delete')}
          danger
          onClose={() => setConfirmDelete(false)}
          onConfirm={async () => {
            await removeTask(String(task.id));
            setConfirmDelete(false);
          }}
        />
      ) : null}
    </li>
  );
}
