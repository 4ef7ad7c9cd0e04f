// What administrators changed, newest first: who, what, to whom, before and after.
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { adminApi, type AdminAction } from '../core/api/misc';
import { useT } from '../core/i18n';
import { queryKeys } from '../core/queries';
import { errorText } from '../kit/errorText';
import { PAGE_SIZE, Pager, SearchField, when } from './Pager';

// "permission:engineSf" names the permission; the other actions are words of their own.
function actionText(t: ReturnType<typeof useT>, a: AdminAction): string {
  const [kind, detail] = a.action.split(':');
  const what = detail
    ? t('admin.history.permission', { name: t(`admin.permissions.${detail}`) })
    : t(`admin.history.${kind}`);
  if (a.before === null && a.after === null) return what;
  const value = (v: string | null) =>
    v === 'true' ? t('admin.history.on') : v === 'false' ? t('admin.history.off') : (v ?? '');
  return `${what}: ${a.before === null ? value(a.after) : `${value(a.before)} → ${value(a.after)}`}`;
}

export function HistoryTab() {
  const t = useT();
  const [q, setQ] = useState('');
  const [offset, setOffset] = useState(0);
  const page = { q: q.trim(), offset, limit: PAGE_SIZE };
  const actions = useQuery({
    queryKey: queryKeys.admin.actions(page),
    queryFn: () => adminApi.actions(page),
    placeholderData: keepPreviousData,
  });
  return (
    <div className="vk-panel" data-testid="admin-history">
      <SearchField
        value={q}
        label={t('admin.history.search')}
        onChange={(text) => {
          setQ(text);
          setOffset(0);
        }}
      />
      {actions.error ? <p className="vk-error">{errorText(actions.error)}</p> : null}
      <table className="vk-admin-table">
        <thead>
          <tr>
            <th>{t('admin.history.when')}</th>
            <th>{t('admin.history.who')}</th>
            <th>{t('admin.history.what')}</th>
            <th>{t('admin.history.target')}</th>
          </tr>
        </thead>
        <tbody>
          {(actions.data?.actions ?? []).map((a) => (
            <tr key={a.id}>
              <td className="vk-hint">{when(a.createdAt)}</td>
              <td>{a.adminName ?? t('admin.history.commandLine')}</td>
              <td>{actionText(t, a)}</td>
              <td>{a.targetName}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <Pager offset={offset} total={actions.data?.total ?? 0} onOffset={setOffset} />
    </div>
  );
}
