// Synchronisation of collections between this computer's server and the cloud, as the screens ask for
// it: the synced collections together (on a schedule and on demand), one collection after a change of
// its settings, one collection downloaded, uploaded, unlinked or forgotten, and every online collection
// downloaded at once. The local server does the work; this module decides when, and logs each run.
import { collectionsApi, setCollectionSyncRequester, type Collection } from '../api/collections';
import { gamesApi, setCloudGameIdResolver } from '../api/games';
import { syncApi } from '../api/sync';
import { ApiError } from '../apiError';
import { cloudBase, isLocalBackendReady } from '../bases';
import { cloudReachable, onCloudChange } from '../connection';
import { isDesktop } from '../platform';
import { queryKeys } from '../queries';
import { queryClient } from '../queryClient';
import { translateIds } from '../request';
import { readKey } from '../storage';
import { isSkipped, runLogged, SKIPPED, type RunAnswer, type Skipped } from './log';
import {
  batches,
  batchLabel,
  downloadCandidates,
  downloadDone,
  rolesChanged,
  type CloudList,
} from './states';

export const REQUEST_DEBOUNCE_MS = 1500;
export const AUTO_CHECK_MS = 60_000;
// Ten minutes, less a few seconds so that a check a little early still acts.
export const AUTO_GATE_MS = 595_000;
export const DOWNLOAD_PROGRESS_MS = 4000;

// A cloud name and password typed in the settings, for a user without a cloud session.
export interface Credentials {
  cloudUsername?: string;
  cloudPassword?: string;
}

export interface RunResult extends RunAnswer {
  skipped?: string[];
  pulled?: RunAnswer['pulled'] & { warnings?: unknown[] };
  pushResult?: RunAnswer['pushResult'] & { warnings?: unknown[] };
  personal?: { pulled?: { applied?: number; deleted?: number } };
}

export const syncAvailable = () => isDesktop() && isLocalBackendReady() && !!readKey('cloudToken');

function session(credentials?: Credentials): Record<string, unknown> {
  const cloudToken = readKey('cloudToken');
  if (cloudToken) return { cloudUrl: cloudBase(), cloudToken };
  if (credentials?.cloudUsername && credentials.cloudPassword)
    return {
      cloudUrl: cloudBase(),
      cloudUsername: credentials.cloudUsername,
      cloudPassword: credentials.cloudPassword,
    };
  throw new ApiError(0, 'no_cloud_session', 'no_cloud_session');
}

export async function readCloudList(credentials?: Credentials): Promise<CloudList> {
  const answer = (await syncApi.cloudList(session(credentials))) as Partial<CloudList> | null;
  const list = { collections: Array.isArray(answer?.collections) ? answer.collections : [] };
  const shown = queryClient.getQueryData<Collection[]>(queryKeys.collections.list);
  if (shown && rolesChanged(shown, list)) reloadRoles();
  return list;
}

// What the screens show of a collection's role (its record, its games' records) is read again.
function reloadRoles() {
  for (const queryKey of [queryKeys.collections.list, queryKeys.collections.anyOne, queryKeys.game.any])
    void queryClient.invalidateQueries({ queryKey });
}

const refreshCloudList = () => void queryClient.invalidateQueries({ queryKey: queryKeys.sync.cloudList });

// A run the local server skipped because another run holds the collection counts as skipped here too.
function skippedHere(answer: RunResult | Skipped, syncIds: string[]): boolean {
  return isSkipped(answer) || syncIds.every((id) => answer.skipped?.includes(id));
}

// Whether anything came down: the screens' data is then reloaded.
export function cameDown(result: RunResult | null | undefined): boolean {
  const applied = (v: { applied?: number } | undefined) => (v?.applied ?? 0) > 0;
  const p = result?.pulled;
  const personal = result?.personal?.pulled;
  return (
    (!!p && (applied(p.databases) || applied(p.games) || applied(p.nodes) || applied(p.tombstones))) ||
    (personal?.applied ?? 0) > 0 ||
    (personal?.deleted ?? 0) > 0
  );
}

// ---- every synced collection ----

export interface SyncedAnswer {
  collections: number;
  result: RunResult | Skipped | null;
  personalOnly?: boolean;
}

let syncingAll: Promise<SyncedAnswer> | null = null;

// One at a time: a second call shares the running one.
export function syncSyncedCollections(credentials?: Credentials): Promise<SyncedAnswer> {
  syncingAll ??= (async () => {
    const body = session(credentials);
    const list = await readCloudList(credentials);
    const synced = list.collections.filter((e) => e.localSynced);
    if (!synced.length) {
      await syncApi.personalRun(body).catch(() => undefined);
      return { collections: 0, result: null, personalOnly: true };
    }
    const syncIds = synced.map((e) => e.syncId);
    const result = await runLogged(
      { syncIds, names: synced.map((e) => e.name), kind: 'auto', logUnchanged: false },
      () => syncApi.run({ ...body, collectionSyncIds: syncIds }) as Promise<RunResult>,
    );
    return { collections: synced.length, result };
  })().finally(() => {
    syncingAll = null;
  });
  return syncingAll;
}

// ---- one collection after its settings changed ----

const pending = new Set<string>();
let pendingTimer: ReturnType<typeof setTimeout> | null = null;

export function requestCollectionSync(collectionId: string): void {
  if (!syncAvailable() || collectionId.startsWith('online:')) return;
  pending.add(collectionId);
  if (pendingTimer) clearTimeout(pendingTimer);
  pendingTimer = setTimeout(() => void syncRequested(), REQUEST_DEBOUNCE_MS);
}

async function syncRequested(): Promise<void> {
  pendingTimer = null;
  const ids = new Set(pending);
  pending.clear();
  try {
    if (syncingAll) await syncingAll.catch(() => undefined);
    const body = session();
    const [local, list] = await Promise.all([collectionsApi.list(), readCloudList()]);
    const inCloud = new Set(list.collections.map((e) => e.syncId));
    const chosen = (local ?? []).filter((c) => ids.has(c.id) && !!c.syncId && inCloud.has(c.syncId));
    if (chosen.length) {
      const syncIds = chosen.map((c) => c.syncId!);
      await runLogged(
        { syncIds, names: chosen.map((c) => c.name), kind: 'auto', logUnchanged: false },
        () => syncApi.run({ ...body, collectionSyncIds: syncIds }) as Promise<RunResult>,
      );
    }
    refreshCloudList();
  } catch {
    // The next automatic run carries the change.
  }
}

// ---- one collection, by the user's hand ----

async function localIdOf(syncId: string): Promise<string | null> {
  const answer = (await syncApi.resolve({ games: [], databases: [syncId] })) as {
    databases?: Record<string, string>;
  } | null;
  return answer?.databases?.[syncId] ?? null;
}

async function runManual(
  syncIds: string[],
  names: string[],
  extra: Record<string, unknown> = {},
): Promise<RunResult | Skipped> {
  const body = session();
  const answer = await runLogged(
    { syncIds, names, kind: 'manual', logUnchanged: true },
    () => syncApi.run({ ...body, ...extra, collectionSyncIds: syncIds }) as Promise<RunResult>,
  );
  return skippedHere(answer, syncIds) ? SKIPPED : answer;
}

// Download, refresh or upload: a run of that one collection. A collection downloaded while it is
// inactive in the cloud stays inactive here unless the user keeps it active.
export async function syncCollection(
  syncId: string,
  keepActive: boolean,
  name: string,
): Promise<RunResult | Skipped> {
  const answer = await runManual([syncId], [name]);
  if (!isSkipped(answer) && !keepActive) {
    const id = await localIdOf(syncId);
    if (id) await collectionsApi.setActive(id, false);
  }
  refreshCloudList();
  return answer;
}

// Keep only on this computer: what is here goes up first, then the copy here becomes independent.
// The cloud copy is deleted only when the owner asked for it everywhere.
export async function unlinkCollection(
  syncId: string,
  name: string,
  deleteCloud = false,
): Promise<RunResult | Skipped> {
  const answer = await runManual([syncId], [name]);
  if (isSkipped(answer)) return answer;
  await syncApi.unlink({ ...session(), collectionSyncId: syncId, deleteCloud });
  refreshCloudList();
  return answer;
}

// Drops the copy on this computer (the server refuses when the cloud has none, or when changes
// made here would be lost).
export async function forgetLocal(syncId: string, push = true): Promise<void> {
  await syncApi.forget({ ...session(), collectionSyncId: syncId, ...(push ? {} : { push: false }) });
  refreshCloudList();
}

// Deleting a synced collection: on this computer only drops the copy here (what changed here goes up
// first); everywhere deletes the cloud copy (the owner's choice: the cloud refuses anyone else), then
// the copy here, which unlinking has made independent.
export async function deleteSyncedCollection(
  collection: { id: string; syncId: string; name: string },
  scope: 'here' | 'everywhere',
): Promise<RunResult | Skipped | null> {
  if (scope === 'here') {
    await forgetLocal(collection.syncId);
    return null;
  }
  const answer = await unlinkCollection(collection.syncId, collection.name, true);
  if (isSkipped(answer)) return answer;
  await collectionsApi.delete(collection.id);
  return answer;
}

export { runningSyncIds as runningNow } from './log';

// ---- every online collection at once ----

export interface DownloadProgress {
  done: number;
  total: number;
  name: string;
}
export interface DownloadAllAnswer {
  downloaded: number;
  skipped: string[];
  failed: string[];
}

let downloadingAll: Promise<DownloadAllAnswer> | null = null;

export function downloadAllOnline(onProgress: (p: DownloadProgress) => void): Promise<DownloadAllAnswer> {
  downloadingAll ??= downloadAll(onProgress).finally(() => {
    downloadingAll = null;
  });
  return downloadingAll;
}
export const startDownloadAllOnline = downloadAllOnline;
export const downloadAllRunning = () => downloadingAll !== null;

async function downloadAll(onProgress: (p: DownloadProgress) => void): Promise<DownloadAllAnswer> {
  const body = session();
  const { candidates, skipped } = downloadCandidates(await readCloudList());
  const wanted = new Set(candidates.map((c) => c.syncId));
  const total = candidates.length;
  const heldHere = async () =>
    ((await collectionsApi.list().catch(() => [])) ?? []).filter(
      (c: Collection) => !!c.syncId && wanted.has(c.syncId),
    ).length;
  const downloaded: string[] = [];
  const failed: string[] = [];
  const bringDown = async (batch: typeof candidates) => {
    const syncIds = batch.map((c) => c.syncId);
    const answer = await runLogged(
      { syncIds, names: batch.map((c) => c.name), kind: 'manual', logUnchanged: true },
      () => syncApi.run({ ...body, collectionSyncIds: syncIds, skipPersonal: true }) as Promise<RunResult>,
    );
    if (skippedHere(answer, syncIds)) throw new ApiError(409, 'already_running', 'already_running');
    for (const c of batch.filter((c) => c.isActive === false)) {
      const id = await localIdOf(c.syncId);
      if (id) await collectionsApi.setActive(id, false);
    }
    downloaded.push(...syncIds);
  };
  let start = 0;
  for (const batch of batches(candidates)) {
    const name = batchLabel(batch.map((c) => c.name));
    const report = async () =>
      onProgress({ done: downloadDone(total, start, await heldHere()), total, name });
    await report();
    const timer = setInterval(() => void report(), DOWNLOAD_PROGRESS_MS);
    try {
      await bringDown(batch);
    } catch {
      for (const one of batch) await bringDown([one]).catch(() => failed.push(one.name));
    } finally {
      clearInterval(timer);
    }
    start += batch.length;
  }
  if (downloaded.length) await syncApi.personalRun(body).catch(() => undefined);
  refreshCloudList();
  return { downloaded: downloaded.length, skipped: skipped.map((s) => s.name), failed };
}

// ---- automatic synchronisation ----

// While the local server is ready and the cloud answers: a check at once and every minute, acting
// when a cloud session is held and ten minutes have passed since it last acted. Losing and regaining
// the cloud starts again with an immediate run.
export function startAutoSync(now: () => number = Date.now): () => void {
  if (!isDesktop()) return () => {};
  let lastActed: number | null = null;
  let timer: ReturnType<typeof setInterval> | null = null;
  let reachable = cloudReachable() === true;
  const check = async () => {
    if (!isLocalBackendReady() || !readKey('cloudToken')) return;
    if (lastActed !== null && now() - lastActed < AUTO_GATE_MS) return;
    lastActed = now();
    try {
      const answer = await syncSyncedCollections();
      if (!isSkipped(answer.result) && cameDown(answer.result)) void queryClient.invalidateQueries();
    } catch (e) {
      console.warn('automatic synchronisation failed', e);
    }
  };
  const stop = () => {
    if (timer) clearInterval(timer);
    timer = null;
  };
  const begin = () => {
    stop();
    void check();
    timer = setInterval(() => void check(), AUTO_CHECK_MS);
  };
  const unwatch = onCloudChange((r) => {
    const was = reachable;
    reachable = r === true;
    if (reachable && !was) {
      lastActed = null;
      begin();
    } else if (!reachable) stop();
  });
  if (reachable) begin();
  return () => {
    stop();
    unwatch();
  };
}

// ---- the cloud id of a local game (sharing from the desktop) ----

export async function cloudGameIdOf(id: string): Promise<string> {
  const prefixed = /^(?:cloud|online):(\d+)$/.exec(id);
  if (prefixed) return prefixed[1]!;
  const notInCloud = () => new ApiError(409, 'not_in_cloud', 'not_in_cloud');
  if (!syncAvailable()) throw notInCloud();
  const game = await gamesApi.get(id);
  const collectionId = game?.databaseId ? String(game.databaseId) : null;
  if (!collectionId) throw notInCloud();
  const counterpart = await translateIds('local', [], [collectionId]);
  if (!counterpart.databases[collectionId]) throw notInCloud();
  const ids = (await syncApi.ids({ games: [], databases: [collectionId] })) as {
    databases?: Record<string, string>;
  } | null;
  const syncId = ids?.databases?.[collectionId];
  // Up to date first: the game may have been made or changed since the last run.
  if (syncId) await runManual([syncId], [game.databaseName ?? '']).catch(() => undefined);
  const cloudId = (await translateIds('local', [id], [])).games[id];
  if (!cloudId) throw notInCloud();
  return cloudId;
}

// On the desktop, a local game that has moves but none of them here yet (they have not come down):
// the id of its cloud copy, to open instead; nothing otherwise.
export async function cloudCopyOfMovelessGame(
  id: string,
  game: { moveCount?: number | null },
  readMoves: () => Promise<unknown[] | null | undefined>,
): Promise<string | null> {
  if (!isDesktop() || !isLocalBackendReady() || !/^\d+$/.test(id) || !((game.moveCount ?? 0) > 0))
    return null;
  try {
    if ((await readMoves())?.length) return null;
    return (await translateIds('local', [id], [])).games[id] ?? null;
  } catch {
    return null;
  }
}

// Plugged into the endpoint families once the interface starts.
export function installSync(): () => void {
  setCollectionSyncRequester(requestCollectionSync);
  setCloudGameIdResolver(cloudGameIdOf);
  const stopAuto = startAutoSync();
  return () => {
    stopAuto();
    setCollectionSyncRequester(null);
  };
}
