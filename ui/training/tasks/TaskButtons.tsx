// The buttons that act on one task, in its row and in the game page's bar: settle it (done or
// dismissed while open, reopen once closed) and keep its game among the repertoire's model games.
import { useNavigate } from 'react-router-dom';
import type { RepertoireTask, TaskStatus } from '../../core/api/repertoireTasks';
import { useT } from '../../core/i18n';
import { canSaveToModel } from './rules';
import { saveTaskToModel } from './saveToModel';

export function TaskButtons({
  task,
  busy,
  onSet,
  testPrefix,
}: {
  task: RepertoireTask;
  busy: boolean;
  onSet: (status: TaskStatus) => void;
  testPrefix: string;
}) {
  const t = useT();
  const navigate = useNavigate();
  const choices: [TaskStatus, string, string][] =
    task.status === 'open'
      ? [
          ['done', 'repertoireTasks.markDone', 'done'],
          ['dismissed', 'repertoireTasks.dismiss', 'dismiss'],
        ]
      : [['open', 'repertoireTasks.reopen', 'reopen']];
  return (
    <>
      {choices.map(([status, label, id]) => (
        <button
          key={status}
          type="button"
          className={status === 'done' ? 'vk-primary' : undefined}
          disabled={busy}
          onClick={() => onSet(status)}
          data-testid={`${testPrefix}-${id}`}
        >
          {t(label)}
        </button>
      ))}
      {canSaveToModel(task) ? (
        <button
          type="button"
          onClick={() => void saveTaskToModel(task, t, navigate)}
          data-testid={`${testPrefix}-model`}
        >
          {t('repertoireTasks.saveToModel')}
        </button>
      ) : null}
    </>
  );
}
