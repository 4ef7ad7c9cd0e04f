// The platform's figures: accounts, sign-ups per week, what is stored and what runs now.
import { useQuery } from '@tanstack/react-query';
import { adminApi, type Counted } from '../core/api/misc';
import { formatNumber, useT } from '../core/i18n';
import { queryKeys } from '../core/queries';
import { errorText } from '../kit/errorText';

function size(bytes: number): string {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${formatNumber(value)} ${units[unit]}`;
}

export function FiguresTab() {
  const t = useT();
  const stats = useQuery({ queryKey: queryKeys.admin.stats, queryFn: adminApi.stats });
  if (stats.error) return <p className="vk-error">{errorText(stats.error)}</p>;
  const s = stats.data;
  if (!s) return <p className="vk-hint">{t('common.loading')}</p>;
  const counted = (c: Counted) =>
    c.estimated ? t('admin.figures.estimated', { n: formatNumber(c.count) }) : formatNumber(c.count);
  const rows: [string, string][] = [
    ['admin.figures.users', formatNumber(s.users.total)],
    ['admin.figures.suspended', formatNumber(s.users.suspended)],
    ['admin.figures.admins', formatNumber(s.users.admins)],
    ['admin.figures.new7', formatNumber(s.users.new7)],
    ['admin.figures.new30', formatNumber(s.users.new30)],
    ['admin.figures.active7', formatNumber(s.users.active7)],
    ['admin.figures.active30', formatNumber(s.users.active30)],
    ['admin.figures.collections', counted(s.collections)],
    ['admin.figures.games', counted(s.games)],
    ['admin.figures.imports', counted(s.imports)],
    ['admin.figures.relays', formatNumber(s.relays.open)],
    ['admin.figures.providers', formatNumber(s.relays.providers)],
    ['admin.figures.database', size(s.databaseBytes)],
  ];
  const most = Math.max(1, ...s.signupsByWeek.map((w) => w.count));
  return (
    <div className="vk-panel" data-testid="admin-figures">
      <dl className="vk-admin-figures">
        {rows.map(([key, value]) => (
          <div key={key}>
            <dt>{t(key)}</dt>
            <dd data-testid={`figure-${key.split('.').pop()}`}>{value}</dd>
          </div>
        ))}
      </dl>
      <h2>{t('admin.figures.signups')}</h2>
      <ol className="vk-admin-weeks">
        {s.signupsByWeek.map((w) => (
          <li key={w.week} title={`${w.week}: ${formatNumber(w.count)}`}>
            <span className="vk-admin-bar" style={{ blockSize: `${Math.round((w.count / most) * 100)}%` }} />
            <span className="vk-hint">{formatNumber(w.count)}</span>
          </li>
        ))}
      </ol>
    </div>
  );
}
