// "From Lichess…" / "From chess.com…": a player's games from their account into a new or an existing
// collection, followed in the import progress dialog like a file.
import { useState } from 'react';
import { onlineImportApi, type OnlineProvider } from '../../core/api/imports';
import type { Collection } from '../../core/api/collections';
import { useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import { Dialog } from '../../kit/Dialog';
import { useDialogAction } from '../collections/CollectionDialogs';
import { refreshCollections } from '../collections/queries';
import { showImportProgress } from './importFlow';
import { firstAccount, onlineImportRequest, speedsOf } from './onlineImport';
import { TargetSelect } from './TargetSelect';

export function OnlineImportDialog({
  provider,
  fixedTarget,
  onClose,
}: {
  provider: OnlineProvider;
  fixedTarget?: Collection;
  onClose: () => void;
}) {
  const t = useT();
  const { prefs } = usePrefs();
  const site = t(`online.provider_${provider}`);
  const [username, setUsername] = useState(() => firstAccount(provider, prefs));
  const [collectionId, setCollectionId] = useState(fixedTarget?.id ?? '');
  const [newName, setNewName] = useState(() => t('online.defaultName', { site }));
  const [speeds, setSpeeds] = useState<string[]>([...speedsOf(provider)]);
  const [since, setSince] = useState('');
  const [until, setUntil] = useState('');
  const [max, setMax] = useState('');
  const { busy, error, setError, run } = useDialogAction();

  const start = () => {
    const built = onlineImportRequest(provider, {
      username,
      collectionId,
      newName,
      speeds,
      since,
      until,
      max,
    });
    if ('problem' in built) return setError(t(built.problem));
    void run(async () => {
      const answer = await onlineImportApi.importGames(provider, built.request);
      refreshCollections();
      onClose();
      showImportProgress(
        String(answer.importLogId),
        String(answer.collectionId),
        `${site}: ${built.request.username}`,
      );
    });
  };

  return (
    <Dialog
      title={t('online.importTitle', { site })}
      testId="online-import-dialog"
      error={error}
      dismiss="cancel"
      onClose={onClose}
      actions={
        <button
          type="button"
          className="vk-primary"
          disabled={busy}
          onClick={start}
          data-testid="online-import-start"
        >
          {busy ? t('online.checking') : t('import.import')}
        </button>
      }
    >
      <div className="vk-form">
        <label>
          {t('online.username', { site })}
          <input
            value={username}
            autoFocus
            maxLength={50}
            data-testid="online-username"
            onChange={(e) => setUsername(e.target.value)}
          />
        </label>
        {fixedTarget ? (
          <p>{t('import.intoFixed', { name: fixedTarget.name })}</p>
        ) : (
          <label>
            {t('online.into')}
            <TargetSelect value={collectionId} onChange={setCollectionId} testId="online-target" />
          </label>
        )}
        {!fixedTarget && !collectionId ? (
          <input
            value={newName}
            aria-label={t('collections.name')}
            maxLength={120}
            data-testid="online-new-name"
            onChange={(e) => setNewName(e.target.value)}
          />
        ) : null}
        <fieldset>
          <legend>{t('online.speeds')}</legend>
          {speedsOf(provider).map((speed) => (
            <label key={speed} className="vk-check">
              <input
                type="checkbox"
                checked={speeds.includes(speed)}
                data-testid={`online-speed-${speed}`}
                onChange={(e) =>
                  setSpeeds(e.target.checked ? [...speeds, speed] : speeds.filter((s) => s !== speed))
                }
              />
              {t(`online.speed_${speed}`)}
            </label>
          ))}
        </fieldset>
        <div className="vk-row">
          <label>
            {t('online.since')}
            <input
              type="date"
              value={since}
              data-testid="online-since"
              onChange={(e) => setSince(e.target.value)}
            />
          </label>
          <label>
            {t('online.until')}
            <input
              type="date"
              value={until}
              data-testid="online-until"
              onChange={(e) => setUntil(e.target.value)}
            />
          </label>
          <label>
            {t('online.max')}
            <input
              inputMode="numeric"
              value={max}
              placeholder={t('online.maxAll')}
              data-testid="online-max"
              onChange={(e) => setMax(e.target.value)}
            />
          </label>
        </div>
        <p className="vk-hint">{t('online.duplicatesHint')}</p>
      </div>
    </Dialog>
  );
}
