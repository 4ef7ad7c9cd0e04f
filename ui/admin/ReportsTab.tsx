// The reports users sent about other users, open ones first; each is resolved or dismissed.
import { keepPreviousData, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { moderationApi, type ReportStatus } from '../core/api/misc';
import { useT } from '../core/i18n';
import { queryKeys } from '../core/queries';
import { errorText } from '../kit/errorText';
import { useAction } from '../kit/useAction';
import { PAGE_SIZE, Pager, when } from './Pager';

const FILTERS = ['open', 'resolved', 'dismissed', 'all'] as const;

export function ReportsTab() {
  const t = useT();
  const client = useQueryClient();
  const [status, setStatus] = useState<(typeof FILTERS)[number]>('open');
  const [offset, setOffset] = useState(0);
  const { busy, error, run } = useAction();
  const page = { status, offset, limit: PAGE_SIZE };
  const reports = useQuery({
    queryKey: queryKeys.admin.reports(page),
    queryFn: () => moderationApi.reports(status, { offset, limit: PAGE_SIZE }),
    placeholderData: keepPreviousData,
  });
  const handle = (id: string, next: ReportStatus) =>
    run(async () => {
      await moderationApi.handle(id, next);
      await client.invalidateQueries({ queryKey: queryKeys.admin.all });
    }, errorText);
  const list = reports.data?.reports ?? [];
  return (
    <div className="vk-panel" data-testid="admin-reports">
      <label className="vk-row vk-fact">
        <span>{t('admin.reports.show')}</span>
        <select
          value={status}
          onChange={(e) => {
            setStatus(e.target.value as (typeof FILTERS)[number]);
            setOffset(0);
          }}
        >
          {FILTERS.map((f) => (
            <option key={f} value={f}>
              {t(`admin.reports.status.${f}`)}
            </option>
          ))}
        </select>
      </label>
      {error || reports.error ? <p className="vk-error">{error || errorText(reports.error)}</p> : null}
      {reports.data && !list.length ? <p className="vk-hint">{t('admin.reports.none')}</p> : null}
      <ul className="vk-admin-list">
        {list.map((r) => (
          <li key={r.id} className="vk-panel">
            <div className="vk-row">
              <strong>
                {t('admin.reports.about', { user: r.subjectDisplayName || r.subjectName })} ·{' '}
                {t(`moderation.reasons.${r.reason}`)}
              </strong>
              <span className="vk-hint">{when(r.createdAt)}</span>
            </div>
            <span className="vk-hint">
              {t('admin.reports.by', { user: r.reporterName ?? '—' })}
              {r.collectionName
                ? ` · ${t('admin.reports.inCollection', { collection: r.collectionName })}`
                : ''}
              {r.status !== 'open' && r.handledByName
                ? ` · ${t(`admin.reports.status.${r.status}`)} (${r.handledByName})`
                : ''}
            </span>
            {r.details ? <p className="vk-admin-details">{r.details}</p> : null}
            <div className="vk-actions">
              {r.status === 'open' ? (
                <>
                  <button type="button" disabled={busy} onClick={() => handle(r.id, 'resolved')}>
                    {t('admin.reports.resolve')}
                  </button>
                  <button type="button" disabled={busy} onClick={() => handle(r.id, 'dismissed')}>
                    {t('admin.reports.dismiss')}
                  </button>
                </>
              ) : (
                <button type="button" disabled={busy} onClick={() => handle(r.id, 'open')}>
                  {t('admin.reports.reopen')}
                </button>
              )}
            </div>
          </li>
        ))}
      </ul>
      <Pager offset={offset} total={reports.data?.total ?? 0} onOffset={setOffset} />
    </div>
  );
}
