// The accounts, newest first: their permissions and administration as switches, suspension, a new
// password or a link to choose one, deletion once the name is typed, and new accounts.
import { keepPreviousData, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { useAuth } from '../core/AuthProvider';
import { PERMISSIONS, usersApi, type AdminUser } from '../core/api/misc';
import { useT } from '../core/i18n';
import { queryKeys } from '../core/queries';
import { errorText } from '../kit/errorText';
import { useAction } from '../kit/useAction';
import { NewUserDialog, PasswordDialog, DeleteUserDialog } from './UserDialogs';
import { PAGE_SIZE, Pager, SearchField, when } from './Pager';

type Opened = { kind: 'new' } | { kind: 'password' | 'delete'; user: AdminUser } | null;

export function UsersTab() {
  const t = useT();
  const { user: me } = useAuth();
  const client = useQueryClient();
  const [q, setQ] = useState('');
  const [offset, setOffset] = useState(0);
  const [opened, setOpened] = useState<Opened>(null);
  const [notice, setNotice] = useState('');
  const { busy, error, run } = useAction();
  const page = { q: q.trim(), offset, limit: PAGE_SIZE };
  const users = useQuery({
    queryKey: queryKeys.admin.users(page),
    queryFn: () => usersApi.list(page),
    placeholderData: keepPreviousData,
  });
  const act = (action: () => Promise<unknown>) =>
    run(async () => {
      setNotice('');
      await action();
      await client.invalidateQueries({ queryKey: queryKeys.admin.all });
    }, errorText);
  const close = () => setOpened(null);
  return (
    <div className="vk-panel" data-testid="admin-users">
      <div className="vk-row">
        <SearchField
          value={q}
          label={t('admin.users.search')}
          onChange={(text) => {
            setQ(text);
            setOffset(0);
          }}
        />
        <button
          type="button"
          className="vk-primary"
          onClick={() => setOpened({ kind: 'new' })}
          data-testid="admin-new-user"
        >
          {t('admin.users.new')}
        </button>
      </div>
      {error || users.error ? <p className="vk-error">{error || errorText(users.error)}</p> : null}
      {notice ? (
        <p className="vk-hint" role="status">
          {notice}
        </p>
      ) : null}
      <table className="vk-admin-table">
        <thead>
          <tr>
            <th>{t('admin.users.account')}</th>
            <th>{t('admin.users.created')}</th>
            {PERMISSIONS.map((p) => (
              <th key={p}>{t(`admin.permissions.${p}`)}</th>
            ))}
            <th>{t('admin.users.admin')}</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {(users.data?.users ?? []).map((u) => {
            const self = me && String(me.id) === u.id;
            return (
              <tr
                key={u.id}
                data-testid={`admin-user-${u.username}`}
                className={u.suspended ? 'vk-admin-suspended' : undefined}
              >
                <td>
                  <strong>{u.displayName || u.username}</strong>{' '}
                  <span className="vk-hint">@{u.username}</span>
                  <br />
                  <span className="vk-hint">{u.email}</span>
                  {!u.emailVerified ? (
                    <span className="vk-hint"> · {t('admin.users.unconfirmed')}</span>
                  ) : null}
                  {u.suspended ? (
                    <span className="vk-tone-danger"> · {t('admin.users.suspendedBadge')}</span>
                  ) : null}
                </td>
                <td className="vk-hint">
                  {when(u.createdAt)}
                  <br />
                  {u.lastActiveAt
                    ? t('admin.users.lastActive', { when: when(u.lastActiveAt) })
                    : t('admin.users.neverActive')}
                </td>
                {PERMISSIONS.map((p) => (
                  <td key={p}>
                    <input
                      type="checkbox"
                      checked={u.permissions.includes(p)}
                      disabled={busy}
                      aria-label={`${t(`admin.permissions.${p}`)}: ${u.username}`}
                      data-testid={`permission-${p}`}
                      onChange={(e) => act(() => usersApi.setPermission(u.id, p, e.target.checked))}
                    />
                  </td>
                ))}
                <td>
                  <input
                    type="checkbox"
                    checked={u.isSystemAdmin}
                    disabled={busy}
                    aria-label={`${t('admin.users.admin')}: ${u.username}`}
                    onChange={(e) => act(() => usersApi.setAdmin(u.id, e.target.checked))}
                  />
                </td>
                <td className="vk-admin-actions">
                  {!self ? (
                    <button
                      type="button"
                      disabled={busy}
                      data-testid="admin-suspend"
                      onClick={() => act(() => usersApi.setSuspended(u.id, !u.suspended))}
                    >
                      {u.suspended ? t('admin.users.unsuspend') : t('admin.users.suspend')}
                    </button>
                  ) : null}
                  <button
                    type="button"
                    disabled={busy}
                    onClick={() => setOpened({ kind: 'password', user: u })}
                  >
                    {t('admin.users.password')}
                  </button>
                  {!self ? (
                    <button
                      type="button"
                      className="vk-danger"
                      disabled={busy}
                      onClick={() => setOpened({ kind: 'delete', user: u })}
                    >
                      {t('admin.users.delete')}
                    </button>
                  ) : null}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <Pager
        offset={offset}
        total={users.data?.total ?? 0}
        totalCapped={users.data?.totalCapped}
        onOffset={setOffset}
      />
      {opened?.kind === 'new' ? (
        <NewUserDialog
          onClose={close}
          onDone={(text) => {
            close();
            setNotice(text);
            void client.invalidateQueries({ queryKey: queryKeys.admin.all });
          }}
        />
      ) : null}
      {opened?.kind === 'password' ? (
        <PasswordDialog
          user={opened.user}
          self={!!me && String(me.id) === opened.user.id}
          onClose={close}
          onDone={(text) => {
            close();
            setNotice(text);
          }}
        />
      ) : null}
      {opened?.kind === 'delete' ? (
        <DeleteUserDialog
          user={opened.user}
          onClose={close}
          onDone={() => {
            close();
            void client.invalidateQueries({ queryKey: queryKeys.admin.all });
          }}
        />
      ) : null}
    </div>
  );
}
