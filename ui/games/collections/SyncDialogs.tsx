// The collections' cloud actions: download a cloud-only collection, stop keeping one offline, keep one
// only on this computer, a collection's own cloud dialog, and the panel of recent synchronisations.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { useNavigate } from 'react-router-dom';
import { queryKeys } from '../../core/queries';
import { queryClient } from '../../core/queryClient';
import { currentLanguage, useT } from '../../core/i18n';
import { notify } from '../../core/notices';
import {
  isSkipped,
  onRunningChange,
  readSyncLog,
  runningSyncIds,
  SYNC_LOG_SHOWN,
  type SyncLogEntry,
} from '../../core/sync/log';
import {
  cloudActions,
  HEAVY_GAMES,
  localState,
  type CloudEntry,
  type ListedCollection,
  type SyncState,
} from '../../core/sync/states';
import { forgetLocal, syncCollection, unlinkCollection } from '../../core/sync/sync';
import { ApiError } from '../../core/apiError';
import { Dialog } from '../../kit/Dialog';
import { refreshCollections, useCloudList } from './queries';

export const STATE_TEXT: Record<SyncState, string> = {
  synced: 'collections.stateSynced',
  offline: 'collections.stateOffline',
  online: 'collections.stateOnline',
};

// The cloud list's failure, as the screens show it.
export const cloudListFailure = (e: unknown) =>
  e instanceof ApiError && (e.status === 401 || e.code === 'cloud_auth' || e.code === 'cloud_session')
    ? 'collections.cloudExpired'
    : 'collections.cloudUnreachable';

// Forgets the copy here; a collection the cloud lacks says why it stays.
export async function forgetHere(
  collection: { id: string; syncId?: string | null },
  t: ReturnType<typeof useT>,
) {
  try {
    await forgetLocal(collection.syncId!);
  } catch (e) {
    if (e instanceof ApiError && e.code === 'not_in_cloud')
      throw new ApiError(e.status, t('collections.forgetNotInCloud'), e.code);
    throw e;
  } finally {
    refreshAfterSync(collection.id);
  }
}

// After every cloud action: the lists, the open collection, the cloud list and the training overview.
export function refreshAfterSync(collectionId?: string) {
  refreshCollections(collectionId);
  void queryClient.invalidateQueries({ queryKey: queryKeys.sync.cloudList });
  void queryClient.invalidateQueries({ queryKey: queryKeys.training.overview });
}

// Runs a synchronisation the user asked for: a skipped one (the collection is syncing already) says so.
async function manualSync(work: () => Promise<unknown>, t: ReturnType<typeof useT>, collectionId?: string) {
  try {
    const answer = await work();
    if (isSkipped(answer)) notify.info(t('sync.alreadyRunning'));
    return answer;
  } finally {
    refreshAfterSync(collectionId);
  }
}

// Update from the cloud (keeping the collection's own active flag) or upload to it (keeping it active).
export function useSyncNow() {
  const t = useT();
  return (c: ListedCollection, keepActive: boolean) =>
    manualSync(() => syncCollection(c.syncId!, keepActive, c.name), t, c.id).then(
      (answer) => {
        if (!isSkipped(answer)) notify.success(t('collections.syncDone', { name: c.name }));
      },
      (e: unknown) => notify.error(e instanceof Error && e.message ? e.message : t('common.unknownError')),
    );
}

export function DownloadDialog({ entry, onClose }: { entry: CloudEntry; onClose: () => void }) {
  const t = useT();
  const navigate = useNavigate();
  const count = entry.gameCount ?? 0;
  return (
    <Dialog
      title={t('collections.downloadTitle', { name: entry.name })}
      testId="download-collection"
      onClose={onClose}
      actions={
        entry.id ? (
          <button type="button" onClick={() => navigate(`/collections/online:${entry.id}`)}>
            {t('collections.workOnline')}
          </button>
        ) : null
      }
      confirm={{
        label: t('collections.downloadConfirm'),
        testId: 'download-confirm',
        action: async () => {
          await manualSync(() => syncCollection(entry.syncId, entry.isActive !== false, entry.name), t);
          onClose();
        },
      }}
    >
      <p>{t('collections.downloadBody', { count })}</p>
      {count >= HEAVY_GAMES ? <p className="vk-warning">{t('collections.downloadHeavy')}</p> : null}
    </Dialog>
  );
}

export function ForgetDialog({ collection, onClose }: { collection: ListedCollection; onClose: () => void }) {
  const t = useT();
  return (
    <Dialog
      title={t('collections.forgetTitle', { name: collection.name })}
      testId="forget-collection"
      onClose={onClose}
      confirm={{
        label: t('collections.forgetConfirm'),
        danger: true,
        testId: 'forget-confirm',
        action: async () => {
          await forgetHere(collection, t);
          notify.success(t('collections.forgetDone'));
          onClose();
        },
      }}
    >
      <p>{t('collections.forgetBody')}</p>
    </Dialog>
  );
}

export function UnlinkDialog({ collection, onClose }: { collection: ListedCollection; onClose: () => void }) {
  const t = useT();
  const [everywhere, setEverywhere] = useState(false);
  return (
    <Dialog
      title={t('cloudCol.unlink')}
      testId="unlink-collection"
      onClose={onClose}
      confirm={{
        label: t('cloudCol.unlink'),
        danger: everywhere,
        testId: 'unlink-confirm',
        action: async () => {
          const answer = await manualSync(
            () => unlinkCollection(collection.syncId!, collection.name, everywhere),
            t,
            collection.id,
          );
          if (!isSkipped(answer)) notify.success(t('cloudCol.unlinked', { name: collection.name }));
          onClose();
        },
      }}
    >
      <p>{t('cloudCol.unlinkConfirm', { name: collection.name })}</p>
      {collection.role === 'admin' ? (
        <label className="vk-check">
          <input
            type="checkbox"
            checked={everywhere}
            onChange={(e) => setEverywhere(e.target.checked)}
            data-testid="unlink-everywhere"
          />
          {t('cloudCol.deleteEverywhere')}
        </label>
      ) : null}
    </Dialog>
  );
}

// A collection's page: where the collection lives, Sync now (or upload), recent synchronisations, and
// for its administrators keeping it only on this computer.
export function CollectionCloudDialog({
  collection,
  onClose,
}: {
  collection: ListedCollection;
  onClose: () => void;
}) {
  const t = useT();
  const cloud = useCloudList(true);
  const running = useRunningSyncIds();
  const syncNow = useSyncNow();
  const [busy, setBusy] = useState(false);
  const [inner, setInner] = useState<'log' | 'unlink' | null>(null);
  const state = localState(collection, cloud.data);
  const listed: ListedCollection = { ...collection, syncState: state };
  const actions = cloud.data ? cloudActions(state, collection) : [];
  const run = async (keepActive: boolean) => {
    setBusy(true);
    try {
      await syncNow(listed, keepActive);
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <Dialog
        title={t('cloudCol.title', { name: collection.name })}
        testId="collection-cloud"
        onClose={onClose}
        dismiss="close"
      >
        {cloud.isLoading ? <p className="vk-muted">{t('common.loading')}</p> : null}
        {cloud.error ? <p className="vk-danger">{t(cloudListFailure(cloud.error))}</p> : null}
        {cloud.data ? (
          <>
            <p>
              <span className={`vk-sync-state vk-sync-${state}`} data-testid="cloud-state">
                {collection.syncId && running.has(collection.syncId)
                  ? t('sync.running')
                  : t(STATE_TEXT[state])}
              </span>
            </p>
            <p className="vk-muted">
              {t(state === 'synced' ? 'cloudCol.syncedHint' : 'cloudCol.offlineHint')}
            </p>
          </>
        ) : null}
        <div className="vk-row">
          {actions.includes('syncNow') ? (
            <button type="button" disabled={busy} onClick={() => void run(true)} data-testid="cloud-sync-now">
              {t('sync.runBtn')}
            </button>
          ) : null}
          {actions.includes('upload') ? (
            <button type="button" disabled={busy} onClick={() => void run(true)} data-testid="cloud-upload">
              {t('collections.syncUpload')}
            </button>
          ) : null}
          <button type="button" onClick={() => setInner('log')} data-testid="cloud-recent">
            {t('syncLog.open')}
          </button>
          {actions.includes('unlink') ? (
            <button type="button" onClick={() => setInner('unlink')} data-testid="cloud-unlink">
              {t('cloudCol.unlink')}
            </button>
          ) : null}
        </div>
      </Dialog>
      {inner === 'log' ? <SyncLogPanel syncId={collection.syncId} onClose={() => setInner(null)} /> : null}
      {inner === 'unlink' ? <UnlinkDialog collection={listed} onClose={() => setInner(null)} /> : null}
    </>
  );
}

export function useRunningSyncIds(): ReadonlySet<string> {
  const version = useSyncExternalStore(onRunningChange, () => [...runningSyncIds()].sort().join());
  return new Set(version ? version.split(',') : []);
}

function entryNames(names: string[], t: ReturnType<typeof useT>): string {
  if (names.length <= 2) return names.join(', ');
  return t('syncLog.names', { first: names[0]!, count: names.length - 1 });
}

function entryChanges(e: SyncLogEntry, t: ReturnType<typeof useT>): string {
  if (!e.ok) return e.error || t('common.unknownError');
  const parts = [];
  if (e.up.games || e.up.nodes) parts.push(t('syncLog.up', { games: e.up.games, nodes: e.up.nodes }));
  if (e.down.games || e.down.nodes)
    parts.push(t('syncLog.down', { games: e.down.games, nodes: e.down.nodes }));
  return parts.length ? parts.join(' · ') : t('syncLog.noChanges');
}

// Recent synchronisations, newest first; those of the collection the panel was opened from are marked.
export function SyncLogPanel({ syncId, onClose }: { syncId?: string | null; onClose: () => void }) {
  const t = useT();
  const running = useRunningSyncIds();
  const [log, setLog] = useState(readSyncLog);
  useEffect(() => onRunningChange(() => setLog(readSyncLog())), []);
  const when = new Intl.DateTimeFormat(currentLanguage(), {
    day: 'numeric',
    month: 'short',
    hour: '2-digit',
    minute: '2-digit',
  });
  return (
    <Dialog title={t('syncLog.title')} testId="sync-log" onClose={onClose} dismiss="close">
      {running.size ? <p>{t('syncLog.runningNow', { count: running.size })}</p> : null}
      {!log.length && !running.size ? <p className="vk-muted">{t('syncLog.empty')}</p> : null}
      <ul className="vk-sync-log">
        {log.slice(0, SYNC_LOG_SHOWN).map((e, i) => (
          <li
            key={`${e.at}-${i}`}
            data-testid="sync-log-entry"
            className={syncId && e.syncIds.includes(syncId) ? 'vk-sync-log-mine' : undefined}
          >
            <strong>{entryNames(e.names, t)}</strong>{' '}
            <span className="vk-muted">
              {when.format(new Date(e.at))} · {t(e.kind === 'auto' ? 'syncLog.auto' : 'syncLog.manual')}
            </span>
            {' · '}
            <span className={e.ok ? undefined : 'vk-danger'}>{entryChanges(e, t)}</span>
          </li>
        ))}
      </ul>
    </Dialog>
  );
}
