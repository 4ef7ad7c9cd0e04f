// Where the data lives, whether the cloud answers, and the server address.
import { useEffect, useState } from 'react';
import { cloudBase, primaryBase } from '../../core/bases';
import { useT } from '../../core/i18n';
import { isDesktop } from '../../core/platform';
import { normaliseServerUrl } from '../../core/serverUrl';
import { readKey, removeKey, writeKey } from '../../core/storage';
import { UpdateSettingsPanel } from '../../desktop/UpdateSettingsPanel';
import { CONNECTION_LOOK, connectionFact, useCloudReachable } from '../connectionState';
import { useSignOut } from '../useSignOut';
import { SyncPanel } from './SyncPanel';

const withoutScheme = (url: string) => url.replace(/^https?:\/\//i, '');

// Saves the address; a different server means a different account, so the session ends.
export function saveServerAddress(typed: string): 'changed' | 'same' {
  const next = normaliseServerUrl(typed);
  const before = readKey('serverUrl') ?? '';
  if (next) writeKey('serverUrl', next);
  else removeKey('serverUrl');
  if (next === before) return 'same';
  removeKey('token');
  return 'changed';
}

function Fact({ tone, title, detail }: { tone: string; title: string; detail: string }) {
  return (
    <div className="vk-row vk-fact" data-testid="connection-fact">
      <span className={`vk-dot vk-tone-${tone}`} aria-hidden="true" />
      <span>
        <strong>{title}</strong>
        <span className="vk-hint">{detail}</span>
      </span>
    </div>
  );
}

export function ConnectionSection() {
  const t = useT();
  const signOut = useSignOut();
  const cloud = useCloudReachable();
  const [address, setAddress] = useState(readKey('serverUrl') ?? '');
  const [saved, setSaved] = useState(false);
  useEffect(() => {
    if (!saved) return;
    const timer = setTimeout(() => setSaved(false), 2000);
    return () => clearTimeout(timer);
  }, [saved]);

  const localFailed = readKey('localBackendFailed') === '1';
  const cloudLook = CONNECTION_LOOK[connectionFact(false, cloud)];
  const serverName = readKey('serverUrl') ? withoutScheme(cloudBase()) : t('settings.defaultServer');
  return (
    <div className="vk-panel">
      {isDesktop() ? (
        <>
          {localFailed ? (
            <Fact
              tone="danger"
              title={t('settings.localBackendFailedTitle')}
              detail={t('settings.localBackendFailed')}
            />
          ) : (
            <Fact tone="success" title={t('settings.dataHere')} detail={t('settings.dataHereHint')} />
          )}
          <Fact
            tone={cloudLook.tone}
            title={t(cloudLook.label)}
            detail={`${serverName} — ${t(cloudLook.hint)}`}
          />
        </>
      ) : (
        <Fact tone="success" title={t('settings.dataOnServer')} detail={withoutScheme(primaryBase())} />
      )}
      <form
        className="vk-row"
        onSubmit={(e) => {
          e.preventDefault();
          const outcome = saveServerAddress(address);
          setAddress(readKey('serverUrl') ?? '');
          if (outcome === 'changed') {
            signOut();
          } else setSaved(true);
        }}
      >
        <label>
          <strong>{t('settings.serverAddress')}</strong>
          <input
            name="serverUrl"
            type="url"
            placeholder={withoutScheme(cloudBase())}
            value={address}
            onChange={(e) => setAddress(e.target.value)}
          />
        </label>
        <button type="submit">{t('settings.saveBtn')}</button>
        {saved && <span role="status">{t('settings.connectionSaved')}</span>}
      </form>
      {isDesktop() && !localFailed ? <SyncPanel /> : null}
      <UpdateSettingsPanel />
    </div>
  );
}
