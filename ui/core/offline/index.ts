// The offline store wired into the client: the request layer asks it, the connection state and the
// session start its replays, and every tab learns the server ids that replaced temporary ones.
import { isOffline, onConnectionChange } from '../connection';
import { OFFLINE_IDS_EVENT } from '../liveEdits';
import { t } from '../i18n';
import { removeNotice, showNotice } from '../notices';
import { queryKeys } from '../queries';
import { queryClient, setLocalReadsAvailable } from '../queryClient';
import { setOfflineStore } from '../request';
import { getSession, SESSION_CHANGED_EVENT, subscribeSession } from '../session';
import { downloadCollection, lastDownloadFailure, removeCollection } from './download';
import { registerServiceWorker } from './serviceWorker';
import { onReplayFinished, replayQueue, cancelReplayRetry } from './replay';
import {
  inUse,
  loadStatus,
  keepAnswer,
  offlineAnswer,
  offlineStatus,
  offlineWrite,
  onLocalWrite,
  pendingRead,
  refreshStatus,
  subscribeOffline,
} from './store';

export { downloadCollection, forgetOfflineData, removeCollection, MAX_OFFLINE_GAMES } from './download';
export { replayQueue } from './replay';
export { offlineStatus, subscribeOffline, type OfflineStatus } from './store';

/** The offline copies are refreshed when the last refresh is older than this. */
export const REFRESH_AFTER_MS = 6 * 3_600_000;
const lastRefreshKey = 'vkOfflineRefreshedAt';

// Screens that show a game under a temporary id move to its server id (address, current move, tabs).
function announceIds(ids: Record<string, string>, channel: BroadcastChannel | null) {
  window.dispatchEvent(new CustomEvent(OFFLINE_IDS_EVENT, { detail: ids }));
  channel?.postMessage(ids);
}

/** Updates every kept collection in turn (after a replay that left nothing queued). */
export async function refreshOfflineCopies(): Promise<void> {
  await replayQueue();
  if (offlineStatus().pending > 0) return;
  for (const entry of offlineStatus().collections) {
    if (await downloadCollection(entry.id, entry.name)) continue;
    const status = lastDownloadFailure();
    // Forbidden or gone: the copy goes. No connection: the rest waits for the next refresh.
    if (status === 403 || status === 404) await removeCollection(entry.id);
    else if (status === 0) return;
  }
  try {
    localStorage.setItem(lastRefreshKey, String(Date.now()));
  } catch {
    /* refreshed again next time */
  }
}

function dueForRefresh(now: number): boolean {
  try {
    const last = Number(localStorage.getItem(lastRefreshKey) ?? 0);
    return !last || now - last > REFRESH_AFTER_MS;
  } catch {
    return true;
  }
}

/** Plugs the store in; gives the function that unplugs it. */
export function installOfflineStore(): () => void {
  setOfflineStore({ answer: offlineAnswer, pendingRead, write: offlineWrite, keep: keepAnswer });
  const channel = typeof BroadcastChannel === 'undefined' ? null : new BroadcastChannel(OFFLINE_IDS_EVENT);
  const fromOtherTab = (e: MessageEvent<Record<string, string>>) => {
    window.dispatchEvent(new CustomEvent(OFFLINE_IDS_EVENT, { detail: e.data }));
    void refreshStatus();
    void queryClient.invalidateQueries();
  };
  channel?.addEventListener('message', fromOtherTab);

  const stopStatus = subscribeOffline(() => {
    setLocalReadsAvailable(inUse());
    if (inUse()) registerServiceWorker();
  });
  const stopReplays = onReplayFinished((result) => {
    if (result.handled === 0) return;
    if (Object.keys(result.mapped).length) announceIds(result.mapped, channel);
    void queryClient.invalidateQueries();
  });
  let replaySoon: ReturnType<typeof setTimeout> | null = null;
  onLocalWrite((applied) => {
    for (const game of applied.games)
      void queryClient.invalidateQueries({ queryKey: queryKeys.game.one(game) });
    if (isOffline() || replaySoon) return;
    replaySoon = setTimeout(() => {
      replaySoon = null;
      void replayQueue();
    }, 0);
  });

  let wasOffline = isOffline();
  const stopConnection = onConnectionChange(() => {
    const offline = isOffline();
    if (wasOffline && !offline) void replayQueue();
    wasOffline = offline;
  });
  const start = async () => {
    await loadStatus();
    await refreshStatus();
    if (isOffline() || !inUse()) return;
    if (dueForRefresh(Date.now())) await refreshOfflineCopies();
    else await replayQueue();
  };
  const visible = () => document.visibilityState === 'visible' && void start();
  const sessionChanged = () => void start();
  document.addEventListener('visibilitychange', visible);
  window.addEventListener(SESSION_CHANGED_EVENT, sessionChanged);
  // A session renewed after it expired (a replay stopped on 401 waits for it) changes only the token.
  let token = getSession().token;
  const stopSession = subscribeSession(() => {
    if (getSession().token === token) return;
    token = getSession().token;
    if (token) void start();
  });
  void start();

  return () => {
    setOfflineStore(null);
    channel?.removeEventListener('message', fromOtherTab);
    channel?.close();
    stopStatus();
    stopReplays();
    stopConnection();
    cancelReplayRetry();
    if (replaySoon) clearTimeout(replaySoon);
    onLocalWrite(() => {});
    document.removeEventListener('visibilitychange', visible);
    window.removeEventListener(SESSION_CHANGED_EVENT, sessionChanged);
    stopSession();
    setLocalReadsAvailable(false);
  };
}

const DOWNLOAD_NOTICE = 'offline-download';

/** Downloads (or updates) a collection's offline copy with its notices: a lasting one with the count
 * while it runs, then success or the failure. */
export async function keepCollectionOffline(id: string, name: string): Promise<boolean> {
  const progress = () => {
    const d = offlineStatus().downloading;
    if (!d || d.id !== id) return;
    const count = d.total > 0 ? ` · ${d.done}/${d.total}` : '';
    showNotice({ id: DOWNLOAD_NOTICE, kind: 'loading', text: t('offline.downloading', { name }) + count });
  };
  const stop = subscribeOffline(progress);
  progress();
  const ok = await downloadCollection(id, name);
  stop();
  removeNotice(DOWNLOAD_NOTICE);
  if (ok) showNotice({ kind: 'success', text: t('offline.ready', { name }) });
  else if (offlineStatus().error)
    showNotice({ kind: 'error', text: t('offline.downloadFailed', { error: offlineStatus().error }) });
  return ok;
}

export async function dropCollectionOffline(id: string, name: string): Promise<void> {
  await removeCollection(id);
  showNotice({ kind: 'success', text: t('offline.removed', { name }) });
}
