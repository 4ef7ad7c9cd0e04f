// Every user's collections, found by their name or their owner's; administrators open any of them.
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { Link } from 'react-router-dom';
import { collectionsApi } from '../core/api/collections';
import { isLocalBackendReady } from '../core/bases';
import { formatNumber, useT } from '../core/i18n';
import { queryKeys } from '../core/queries';
import { errorText } from '../kit/errorText';
import { PAGE_SIZE, Pager, SearchField, when } from './Pager';

export function CollectionsTab() {
  const t = useT();
  const [q, setQ] = useState('');
  const [offset, setOffset] = useState(0);
  const page = { q: q.trim(), offset, limit: PAGE_SIZE };
  const list = useQuery({
    queryKey: queryKeys.admin.collections(page),
    queryFn: () => collectionsApi.adminList(page),
    placeholderData: keepPreviousData,
  });
  // On the desktop the collections are the cloud's: they open as online ones.
  const route = (id: string) => `/collections/${isLocalBackendReady() ? `online:${id}` : id}`;
  return (
    <div className="vk-panel" data-testid="admin-collections">
      <SearchField
        value={q}
        label={t('admin.collections.search')}
        onChange={(text) => {
          setQ(text);
          setOffset(0);
        }}
      />
      {list.error ? <p className="vk-error">{errorText(list.error)}</p> : null}
      <table className="vk-admin-table">
        <thead>
          <tr>
            <th>{t('admin.collections.name')}</th>
            <th>{t('admin.collections.owner')}</th>
            <th>{t('admin.collections.games')}</th>
            <th>{t('admin.collections.changed')}</th>
          </tr>
        </thead>
        <tbody>
          {(list.data?.collections ?? []).map((c) => (
            <tr key={c.id}>
              <td>
                <Link to={route(String(c.id))}>{c.name}</Link>
              </td>
              <td>{c.ownerName}</td>
              <td>{formatNumber(c.gameCount ?? 0)}</td>
              <td className="vk-hint">{when(c.updatedAt ?? null)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <Pager offset={offset} total={list.data?.total ?? 0} onOffset={setOffset} />
    </div>
  );
}
