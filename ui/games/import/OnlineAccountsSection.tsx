// Settings → online accounts: per site, the account whose new games the cloud brings every six hours
// into a collection (with a local server, a synchronised one: a local-only collection is refused
// with not_in_cloud, and a new one can be made in the cloud instead).
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { autoImportApi, type AutoImport, type OnlineProvider } from '../../core/api/imports';
import { formatDateTime, useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import { errorText } from '../../kit/errorText';
import { useAction } from '../../kit/useAction';
import { firstAccount, speedsOf } from './onlineImport';
import { TargetSelect } from './TargetSelect';

const PROVIDERS: OnlineProvider[] = ['lichess', 'chesscom'];
const AUTO_KEY = ['online-auto-import'];

function ProviderRow({ provider, current }: { provider: OnlineProvider; current?: AutoImport }) {
  const t = useT();
  const { prefs } = usePrefs();
  const queryClient = useQueryClient();
  const site = t(`online.provider_${provider}`);
  const [username, setUsername] = useState(current?.username ?? firstAccount(provider, prefs));
  const [collectionId, setCollectionId] = useState(
    current && !current.collectionId.startsWith('cloud:') ? current.collectionId : '',
  );
  const [notice, setNotice] = useState('');
  const { busy, error, setError, run } = useAction();
  const refresh = () => queryClient.invalidateQueries({ queryKey: AUTO_KEY });
  const describe = (failure: unknown) =>
    (failure as { code?: string }).code === 'not_in_cloud' ? t('online.notInCloud') : errorText(failure);
  const save = () => {
    if (!username.trim()) return setError(t('online.usernameInvalid'));
    void run(async () => {
      await autoImportApi.save(provider, {
        username: username.trim(),
        speeds: [...speedsOf(provider)],
        ...(collectionId ? { collectionId } : { newCollection: t('online.defaultName', { site }) }),
      });
      setNotice('');
      await refresh();
    }, describe);
  };
  return (
    <li className="vk-list-row" data-testid={`auto-import-${provider}`}>
      <strong>{site}</strong>
      <input
        aria-label={t('online.username', { site })}
        value={username}
        maxLength={50}
        onChange={(e) => setUsername(e.target.value)}
      />
      <TargetSelect
        value={collectionId}
        onChange={setCollectionId}
        newLabel={current?.collectionId.startsWith('cloud:') ? current.collectionName : undefined}
      />
      <button type="button" className="vk-primary" disabled={busy} onClick={save}>
        {t('online.autoSave')}
      </button>
      {current ? (
        <>
          <button
            type="button"
            disabled={busy}
            onClick={() =>
              void run(async () => {
                await autoImportApi.checkNow(provider);
                setNotice(t('online.autoChecking'));
              }, describe)
            }
          >
            {t('online.autoCheck')}
          </button>
          <button
            type="button"
            className="vk-danger"
            disabled={busy}
            onClick={() =>
              void run(async () => {
                await autoImportApi.remove(provider);
                await refresh();
              }, describe)
            }
          >
            {t('online.autoRemove')}
          </button>
          <p className="vk-muted">
            {current.lastGameAt
              ? t('online.lastGame', { date: formatDateTime(new Date(current.lastGameAt)) })
              : null}{' '}
            {current.nextCheckAt
              ? t('online.nextCheck', { date: formatDateTime(new Date(current.nextCheckAt)) })
              : null}
          </p>
          {current.lastError ? <p className="vk-warning">{current.lastError}</p> : null}
        </>
      ) : (
        <p className="vk-muted">{t('online.autoOff')}</p>
      )}
      {notice ? <p role="status">{notice}</p> : null}
      {error ? (
        <p className="vk-error" role="alert">
          {error}
        </p>
      ) : null}
    </li>
  );
}

export function OnlineAccountsSection() {
  const t = useT();
  const list = useQuery({ queryKey: AUTO_KEY, queryFn: autoImportApi.list });
  return (
    <div className="vk-panel" data-testid="online-accounts-section">
      <h2>{t('online.autoTitle')}</h2>
      <p className="vk-hint">{t('online.autoIntro')}</p>
      {list.error ? (
        <p className="vk-error" role="alert">
          {errorText(list.error)}
        </p>
      ) : (
        <ul className="vk-list">
          {PROVIDERS.map((p) => {
            const current = list.data?.find((a) => a.provider === p);
            // A saved change from the server starts the row afresh.
            return (
              <ProviderRow
                key={`${p}:${current?.username}:${current?.collectionId}`}
                provider={p}
                current={current}
              />
            );
          })}
        </ul>
      )}
    </div>
  );
}
