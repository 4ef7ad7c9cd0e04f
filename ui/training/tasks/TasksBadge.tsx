// The header's count of open repertoire tasks, leading to them; nothing while there are none.
import { useQuery } from '@tanstack/react-query';
import { Link } from 'react-router-dom';
import { useT } from '../../core/i18n';
import { taskCountRead } from './queries';
import './tasks.css';

export function TasksBadge() {
  const t = useT();
  const count = useQuery(taskCountRead).data ?? 0;
  if (count <= 0) return null;
  const title = t('repertoireTasks.badgeTitle', { count });
  return (
    <Link
      to="/repertoire"
      className="vk-tasks-badge"
      title={title}
      aria-label={title}
      data-testid="tasks-badge"
    >
      ♖ {count > 99 ? '99+' : count}
    </Link>
  );
}

/** The plan's repertoire row: "{{count}} tasks" leading to them while any is open. */
export function TasksLink() {
  const t = useT();
  const count = useQuery(taskCountRead).data ?? 0;
  if (count <= 0) return null;
  return (
    <Link to="/repertoire" className="vk-tasks-link" data-testid="plan-tasks-link">
      {t('repertoireTasks.tasksLink', { count })}
    </Link>
  );
}
