// Keeping a collection offline: its record, its rows, every game with its tree and training record,
// written in one transaction so that a full quota (or any failure) leaves the previous copy whole.
import { ApiError } from '../apiError';
import type { GameRecord, NodeRecord } from '../chess';
import { t } from '../i18n';
import { apiRequest } from '../request';
import type { IndexEntry } from './apply';
import { abortTx, writeTx } from './db';
import { keys } from './keys';
import { deleteMoves, movesPrefixes, putMoves } from './keptMoves';
import { rowOf } from './listQuery';
import { replayQueue } from './replay';
import { currentUid, offlineStatus, readQueue, refreshStatus, setStatus, storeDb } from './store';

/** The most games a collection kept offline may hold. */
export const MAX_OFFLINE_GAMES = 10_000;
const PAGE = 50;

interface OfflinePage {
  games: { detail: GameRecord & { deletedAt?: string | null }; moves: NodeRecord[] }[];
  total?: number;
  nextAfterId?: string | number | null;
}

let downloading = false;
let lastFailureStatus: number | null = null;
/** The status of the last failed download (0: no connection), for the refresh of all copies. */
export const lastDownloadFailure = (): number | null => lastFailureStatus;

async function queueTouches(gameIds: Set<string>): Promise<boolean> {
  const db = await storeDb();
  const uid = currentUid();
  if (!db || !uid) return false;
  return (await readQueue(db, uid)).some(([, e]) => {
    const game = /^\/(?:training\/)?games\/(-?\d+)/.exec(e.path)?.[1];
    return (game && gameIds.has(game)) || (e.tempGameId && gameIds.has(e.tempGameId));
  });
}

/** Makes a collection available offline, or updates its copy. False when another download runs or
 * it failed (the status then names the error). */
export async function downloadCollection(id: string, name: string): Promise<boolean> {
  if (downloading) return false;
  const db = await storeDb();
  const uid = currentUid();
  if (!db || !uid) return false;
  downloading = true;
  lastFailureStatus = null;
  setStatus({ downloading: { id, name, done: 0, total: 0 }, error: null });
  try {
    const previous = offlineStatus().collections.find((c) => c.id === id);
    if (previous) {
      // An update must not overwrite changes still queued for its games: send them first.
      await replayQueue();
      if (await queueTouches(new Set(previous.gameIds)))
        throw new ApiError(409, t('offline.updatePending'), 'offline_pending');
    }
    const record = await apiRequest<{
      id: string;
      name?: string;
      shortName?: string | null;
      gameCount?: number;
    }>(`/collections/${id}`);
    if ((record.gameCount ?? 0) > MAX_OFFLINE_GAMES)
      throw new ApiError(413, t('offline.tooLarge', { count: MAX_OFFLINE_GAMES }), 'offline_too_large');

    const games: OfflinePage['games'] = [];
    let afterId: string | null = null;
    for (;;) {
      const query: string =
        afterId === null ? `?limit=${PAGE}` : `?limit=${PAGE}&afterId=${encodeURIComponent(afterId)}`;
      const page: OfflinePage = await apiRequest<OfflinePage>(`/offline/collections/${id}/games${query}`);
      games.push(...(page.games ?? []));
      if (games.length > MAX_OFFLINE_GAMES)
        throw new ApiError(413, t('offline.tooLarge', { count: MAX_OFFLINE_GAMES }), 'offline_too_large');
      setStatus({ downloading: { id, name, done: games.length, total: page.total ?? games.length } });
      if (page.nextAfterId === undefined || page.nextAfterId === null) break;
      afterId = String(page.nextAfterId);
    }
    const training = await apiRequest<Record<string, unknown>>(`/training/collections/${id}`).catch(
      () => ({}),
    );

    const tx = writeTx(db);
    try {
      const index = ((await tx.store.get(keys.index(uid))) as IndexEntry[] | undefined) ?? [];
      const fresh = new Set(games.map((g) => String(g.detail.id)));
      for (const gone of previous?.gameIds ?? []) if (!fresh.has(gone)) await dropGame(tx, uid, gone);
      await tx.store.put(record, keys.answer(uid, `/collections/${id}`));
      await tx.store.put(
        games.map((g) => rowOf(g.detail, g.moves)),
        keys.list(uid, id),
      );
      await tx.store.put(training, keys.answer(uid, `/training/collections/${id}`));
      for (const g of games) {
        const gameId = String(g.detail.id);
        await tx.store.put(g.detail, keys.answer(uid, `/games/${gameId}`));
        await putMoves(tx, uid, gameId, g.moves);
        await tx.store.put(
          (training as Record<string, unknown>)[gameId] ?? null,
          keys.answer(uid, `/training/games/${gameId}`),
        );
      }
      const entry: IndexEntry = {
        id,
        name: record.shortName || record.name || name,
        games: games.length,
        downloadedAt: new Date().toISOString(),
        gameIds: [...fresh],
      };
      await tx.store.put([...index.filter((e) => e.id !== id), entry], keys.index(uid));
      await tx.done;
    } catch (e) {
      // A full quota (or any failure) midway: nothing of this download is kept, the previous copy
      // stays whole. The transaction would otherwise commit the writes made before the failure.
      abortTx(tx);
      throw e;
    }
    await refreshStatus();

    // What the kept screens read beside the collection.
    for (const path of [
      '/collections',
      '/auth/me',
      '/auth/preferences',
      '/training/overview',
      '/training/today',
    ])
      await apiRequest(path).catch(() => undefined);
    setStatus({ downloading: null });
    return true;
  } catch (e) {
    lastFailureStatus = e instanceof ApiError ? e.status : 0;
    setStatus({ downloading: null, error: failureText(e) });
    return false;
  } finally {
    downloading = false;
  }
}

function failureText(e: unknown): string {
  const { name, message } = (e ?? {}) as { name?: unknown; message?: unknown };
  if (name === 'QuotaExceededError') return t('offline.storageFull');
  return typeof message === 'string' && message ? message : String(e);
}

async function dropGame(tx: ReturnType<typeof writeTx>, uid: string, game: string) {
  for (const path of [`/games/${game}`, `/training/games/${game}`])
    await tx.store.delete(keys.answer(uid, path));
  await deleteMoves(tx, uid, game);
}

/** Drops a collection's copy. */
export async function removeCollection(id: string): Promise<void> {
  const db = await storeDb();
  const uid = currentUid();
  if (!db || !uid) return;
  const tx = writeTx(db);
  const index = ((await tx.store.get(keys.index(uid))) as IndexEntry[] | undefined) ?? [];
  const entry = index.find((e) => e.id === id);
  for (const game of entry?.gameIds ?? []) await dropGame(tx, uid, game);
  await tx.store.delete(keys.answer(uid, `/collections/${id}`));
  await tx.store.delete(keys.list(uid, id));
  await tx.store.delete(keys.answer(uid, `/training/collections/${id}`));
  await tx.store.put(
    index.filter((e) => e.id !== id),
    keys.index(uid),
  );
  await tx.done;
  await refreshStatus();
}

/** Everything the signed-in user keeps offline, queued changes included, leaves this browser. */
export async function forgetOfflineData(): Promise<void> {
  const db = await storeDb();
  const uid = currentUid();
  if (!db || !uid) return;
  const tx = writeTx(db);
  await tx.store.delete(keys.index(uid));
  await tx.store.delete(keys.map(uid));
  for (const prefix of [
    `r|${uid}|`,
    `list|${uid}|`,
    keys.queuePrefix(uid),
    keys.mapEntriesPrefix(uid),
    `mapUntil|${uid}`,
    ...movesPrefixes(uid),
  ])
    await tx.store.delete(IDBKeyRange.bound(prefix, `${prefix}\uffff`));
  await tx.done;
  await refreshStatus();
}
