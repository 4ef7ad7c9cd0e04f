// Synchronisation in the settings: sync the synced collections now (with a typed cloud name and
// password when there is no cloud session) and download every online collection at once.
import { useState } from 'react';
import { cloudBase } from '../../core/bases';
import { useT } from '../../core/i18n';
import { readKey } from '../../core/storage';
import { isSkipped } from '../../core/sync/log';
import {
  downloadAllOnline,
  syncSyncedCollections,
  type DownloadProgress,
  type RunResult,
} from '../../core/sync/sync';
import { errorText } from '../../kit/errorText';
import { refreshAfterSync } from '../../games/collections/SyncDialogs';

type Side = RunResult['pulled'] & { warnings?: unknown[] };

function Summary({ label, side }: { label: string; side: Side | undefined }) {
  const t = useT();
  const n = (v: { applied?: number } | undefined) => v?.applied ?? 0;
  return (
    <p data-testid="sync-summary">
      {label}{' '}
      {t('sync.summary', {
        db: n(side?.databases),
        games: n(side?.games),
        nodes: n(side?.nodes),
        del: n(side?.tombstones),
      })}
    </p>
  );
}

export function SyncPanel() {
  const t = useT();
  const hasToken = !!readKey('cloudToken');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<{ text: string; error?: boolean } | null>(null);
  const [result, setResult] = useState<RunResult | null>(null);
  const [progress, setProgress] = useState<DownloadProgress | null>(null);
  const [downloaded, setDownloaded] = useState<string[] | null>(null);

  const syncNow = async () => {
    setMessage(null);
    setResult(null);
    if (!cloudBase()) return setMessage({ text: t('sync.needUrl'), error: true });
    if (!hasToken && (!username || !password)) return setMessage({ text: t('sync.needCreds'), error: true });
    setBusy(true);
    try {
      const answer = await syncSyncedCollections(
        hasToken ? undefined : { cloudUsername: username, cloudPassword: password },
      );
      if (!answer.collections) setMessage({ text: t('sync.noneSynced') });
      else if (isSkipped(answer.result)) setMessage({ text: t('sync.alreadyRunning') });
      else setResult(answer.result);
      refreshAfterSync();
    } catch (e) {
      setMessage({ text: errorText(e), error: true });
    } finally {
      setBusy(false);
    }
  };

  const downloadAll = async () => {
    setDownloaded(null);
    setBusy(true);
    try {
      const answer = await downloadAllOnline(setProgress);
      const lines = [t('sync.downloadAllDone', { n: answer.downloaded, skipped: answer.skipped.length })];
      if (answer.failed.length) lines.push(t('sync.downloadAllFailed', { names: answer.failed.join(', ') }));
      setDownloaded(lines);
      refreshAfterSync();
    } catch (e) {
      setDownloaded([errorText(e)]);
    } finally {
      setProgress(null);
      setBusy(false);
    }
  };

  const warnings = (result?.pulled?.warnings?.length ?? 0) + (result?.pushResult?.warnings?.length ?? 0);
  return (
    <section className="vk-panel" data-testid="sync-panel" aria-labelledby="sync-title">
      <h3 id="sync-title">{t('sync.title')}</h3>
      <p className="vk-hint">{t('sync.hint')}</p>
      {!hasToken ? (
        <div className="vk-row">
          <input
            value={username}
            onChange={(e) => setUsername(e.target.value)}
            placeholder={t('sync.username')}
            aria-label={t('sync.username')}
            autoComplete="username"
          />
          <input
            type="password"
            value={password}
            onChange={(e) => setPassword(e.target.value)}
            placeholder={t('sync.password')}
            aria-label={t('sync.password')}
            autoComplete="current-password"
          />
        </div>
      ) : null}
      <div className="vk-row">
        <button type="button" disabled={busy} onClick={() => void syncNow()} data-testid="sync-now">
          {t('sync.runBtn')}
        </button>
        {hasToken ? (
          <button type="button" disabled={busy} onClick={() => void downloadAll()} data-testid="download-all">
            {t('sync.downloadAll')}
          </button>
        ) : null}
      </div>
      {message ? (
        <p className={message.error ? 'vk-error' : 'vk-muted'} role={message.error ? 'alert' : 'status'}>
          {message.text}
        </p>
      ) : null}
      {result ? (
        <>
          <Summary label={t('sync.pulled')} side={result.pulled} />
          <Summary label={t('sync.pushed')} side={result.pushResult} />
          {warnings ? <p className="vk-warning">{t('sync.warnings', { n: warnings })}</p> : null}
        </>
      ) : null}
      {progress ? <p role="status">{t('sync.downloadAllProgress', { ...progress })}</p> : null}
      {downloaded?.map((line) => (
        <p key={line} role="status">
          {line}
        </p>
      ))}
    </section>
  );
}
