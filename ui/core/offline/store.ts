// The offline store of a browser client: kept answers of the collections the user keeps offline,
// reads answered from them, writes carried out on them and queued, and the status the banner and
// the collection menu show. It stays off on the desktop, whose data already lives on the local server.
import { isDesktop } from '../platform';
import { readKey } from '../storage';
import { tokenUserId } from '../tokens';
import {
  applyWrite,
  readOnlyError,
  writeRoute,
  type Applied,
  type IndexEntry,
  type QueuedWrite,
} from './apply';
import { chessCoreReady } from '../chess';
import { abortTx, kvGet, kvKeys, openKv, writeTx, type KvDb } from './db';
import { editId, isTemporaryId, keptPath, keys, normalisePath, routeOf } from './keys';
import { queryRows, type KeptRow } from './listQuery';
import { readRecord, readRecords } from './records';
import { readIdMap } from './idMap';
import { compactIn, forgetHeldTrees, putMoves, readMoves } from './keptMoves';
import type { NodeRecord } from '../chess';
import { rewriteWrite, unresolvedTemporaryIds } from './rewrite';

export interface OfflineStatus {
  collections: IndexEntry[];
  downloading: { id: string; name: string; done: number; total: number } | null;
  /** Queued writes still to send. */
  pending: number;
  /** Writes the server refused (and those waiting on them), kept for the user's choice. */
  refused: number;
  error: string | null;
  /** IndexedDB opened and this is not the desktop. */
  available: boolean;
}

let status: OfflineStatus = {
  collections: [],
  downloading: null,
  pending: 0,
  refused: 0,
  error: null,
  available: false,
};
const listeners = new Set<() => void>();
// Games whose kept answers must not be replaced by the server's: they have queued or refused writes.
let changedGames = new Set<string>();
let statusUid: string | null = null;

export const offlineStatus = (): OfflineStatus => status;
export function subscribeOffline(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}
export function setStatus(patch: Partial<OfflineStatus>): void {
  status = { ...status, ...patch };
  for (const l of listeners) l();
}

/** The signed-in user's id, from the stored token. */
export const currentUid = (): string | null => tokenUserId(readKey('token'));

export async function storeDb(): Promise<KvDb | null> {
  if (isDesktop()) return null;
  return openKv();
}
compactIn(storeDb);

/** The store is in use once the signed-in user keeps at least one collection offline. */
export function inUse(): boolean {
  const uid = currentUid();
  return !!uid && uid === statusUid && status.available && status.collections.length > 0;
}

/** Reads the user's index and queue into the status (at start, sign-in, and after every change). */
export async function refreshStatus(): Promise<void> {
  const db = await storeDb();
  const uid = currentUid();
  if (!db || !uid) {
    statusUid = uid;
    changedGames = new Set();
    setStatus({ available: !!db, collections: [], pending: 0, refused: 0 });
    return;
  }
  const index = (await readIndex(db, uid)) ?? [];
  const queue = (await readQueue(db, uid)).map(([, e]) => e);
  const games = new Set<string>();
  let refused = 0;
  for (const entry of queue) {
    const game = gameOfPath(entry.path);
    if (game) games.add(game);
    if (entry.tempGameId) games.add(entry.tempGameId);
    if (entry.refused || entry.heldBy) refused += 1;
  }
  statusUid = uid;
  changedGames = games;
  setStatus({ available: true, collections: index, pending: queue.length - refused, refused });
}

/** The user's offline index: its readable entries. */
export const readIndex = (db: KvDb, uid: string): Promise<IndexEntry[] | undefined> =>
  readRecord<IndexEntry[]>(keys.index(uid), () => kvGet(db, keys.index(uid)));

/** The user's queued writes that can be read, with their keys, in key order. */
export const readQueue = (db: KvDb, uid: string, after?: string): Promise<[string, QueuedWrite][]> =>
  readRecords<QueuedWrite>(db, keys.queuePrefix(uid), after);

// A write carried out here adds its own entries to the status: reading the whole queue again after
// every edit would make each one slower the more edits wait.
async function statusAfterWrite(
  db: KvDb,
  uid: string,
  path: string,
  applied: Applied,
  changesIndex: boolean,
): Promise<void> {
  if (statusUid !== uid) return refreshStatus();
  if (applied.queued.length > 0) {
    const game = gameOfPath(path);
    if (game) changedGames.add(game);
    for (const g of applied.games) changedGames.add(g);
  }
  // Copies and moves change the index; tree and training edits leave it alone.
  const collections = changesIndex ? ((await readIndex(db, uid)) ?? []) : status.collections;
  setStatus({ collections, pending: status.pending + applied.queued.length });
}

export const gameOfPath = (path: string): string | null =>
  /^\/(?:training\/)?games\/(-?\d+)/.exec(path)?.[1] ?? null;

const isKeptGame = (game: string) =>
  isTemporaryId(game) || status.collections.some((c) => c.gameIds.includes(game));
const isKeptCollection = (id: string) => status.collections.some((c) => c.id === id);

// ---- reads ----

async function keptRead(path: string): Promise<unknown> {
  const db = await storeDb();
  const uid = currentUid();
  if (!db || !uid) return undefined;
  const normalised = normalisePath(path);
  const list = /^\/collections\/(\d+)\/games$/.exec(routeOf(path));
  if (list) {
    const key = keys.list(uid, list[1] ?? '');
    const rows = await readRecord<KeptRow[]>(key, () => kvGet(db, key));
    if (!rows) return undefined;
    return queryRows(rows, new URLSearchParams(normalised.split('?')[1] ?? ''));
  }
  const moves = /^\/games\/(-?\d+)\/moves$/.exec(routeOf(path));
  if (moves && normalised === routeOf(path)) return readMoves(db, uid, moves[1]!);
  const key = keys.answer(uid, path);
  return readRecord<unknown>(key, () => kvGet(db, key));
}

/** Online, reads of a game with queued or refused writes come from the kept copy: the server does not
 * have those changes yet (or refused them, and the user's version is kept for the choice). */
export async function pendingRead(path: string): Promise<unknown> {
  if (!inUse()) return undefined;
  const game = gameOfPath(path);
  if (!game || !changedGames.has(game)) return undefined;
  return keptRead(path);
}

// ---- writes ----

let applying: Promise<unknown> = Promise.resolve();

/** Carries out a write on the kept copy and queues it (offline, or behind queued writes). */
export async function applyLocally(
  path: string,
  method: string,
  body: string | undefined,
  givenEditId?: string,
): Promise<Applied> {
  const route = writeRoute(method, path);
  if (!route) throw readOnlyError();
  const started = performance.now();
  await chessCoreReady();
  const db = await storeDb();
  const uid = currentUid();
  if (!db || !uid) throw readOnlyError();
  // One write at a time in this tab, so that answers come back in the order the writes were made.
  const run = applying.then(async () => {
    const tx = writeTx(db);
    try {
      const applied = await applyWrite(tx, uid, route, method, path, body, {
        now: Date.now(),
        editId,
        givenEditId,
      });
      await tx.done;
      return applied;
    } catch (e) {
      abortTx(tx);
      // The tab's folded list may have followed an edit the store did not keep.
      forgetHeldTrees();
      throw e;
    }
  });
  applying = run.catch(() => undefined);
  const applied = await run;
  const changesIndex = ['copyTo', 'duplicate', 'bulkCopy', 'bulkMove'].includes(route.kind);
  await statusAfterWrite(db, uid, path, applied, changesIndex);
  afterLocalWrite(applied);
  // The benchmarks read each offline edit's time from the page.
  performance.measure('vk-offline-edit', { start: started, end: performance.now() });
  return applied;
}

// Set by the module that owns the replay and the screens' caches.
let afterLocalWrite: (applied: Applied) => void = () => {};
export function onLocalWrite(fn: (applied: Applied) => void): void {
  afterLocalWrite = fn;
}

// The first reading of the index: requests made before it ends (the session's check at start-up)
// wait for it.
let firstLoad: Promise<void> | null = null;
export function loadStatus(): Promise<void> {
  firstLoad ??= refreshStatus();
  return firstLoad;
}

/** Offline (or after a failed send): the kept answer, or the write carried out here. */
export async function offlineAnswer(path: string, method: string, body?: string): Promise<unknown> {
  await firstLoad;
  if (!inUse()) return undefined;
  if (method === 'GET') return keptRead(path);
  return (await applyLocally(path, method, body)).answer;
}

type Send = (path: string, body: string | undefined, headers: Record<string, string>) => Promise<unknown>;

/**
 * Online writes of kept games: behind queued writes they queue too (a move under a node the server
 * does not have yet would fail, an older comment would win); otherwise they are sent with a fresh
 * edit id and queued under it when the send fails, so a send whose answer was lost is applied once.
 */
export function offlineWrite(path: string, method: string, body: string | undefined, send: Send) {
  if (!inUse()) return undefined;
  const route = writeRoute(method, path);
  if (!route) return undefined;
  const kept = route.game ? isKeptGame(route.game) : isKeptCollection(route.collection ?? '');
  if (!kept) return undefined;
  return (async () => {
    const map = await idMap();
    const rewritten = rewriteWrite({ method, path, body }, map);
    const behindQueued =
      status.pending > 0 ||
      (status.refused > 0 && changedGames.has(route.game ?? '')) ||
      unresolvedTemporaryIds(rewritten).length > 0;
    if (behindQueued) return (await applyLocally(rewritten.path, method, rewritten.body)).answer;
    const id = editId();
    try {
      return await send(rewritten.path, rewritten.body, { 'X-Client-Edit-Id': id });
    } catch (e) {
      if ((e as { status?: number }).status !== 0) throw e;
      return (await applyLocally(rewritten.path, method, rewritten.body, id)).answer;
    }
  })();
}

/** The id map of the signed-in user (temporary id -> server id). */
export async function idMap(): Promise<Record<string, string>> {
  const db = await storeDb();
  const uid = currentUid();
  if (!db || !uid) return {};
  return readIdMap(db, uid);
}

// ---- keeping answers ----

/** Every successful GET of the primary server: kept when it belongs to a kept collection. */
export function keepAnswer(path: string, answer: unknown): void {
  if (!inUse()) return;
  const kept = keptPath(path);
  if (!kept) return;
  if (kept.game && (!isKeptGame(kept.game) || changedGames.has(kept.game))) return;
  if (kept.collection && !isKeptCollection(kept.collection)) return;
  const uid = currentUid()!;
  void (async () => {
    try {
      const db = await storeDb();
      if (!db) return;
      if (kept.game && routeOf(path).endsWith('/moves') && Array.isArray(answer)) {
        const tx = writeTx(db);
        await putMoves(tx, uid, kept.game, answer as NodeRecord[]);
        return await tx.done;
      }
      await db.put('kv', answer, keys.answer(uid, path));
    } catch {
      /* a refused write (quota) only means the next offline read is older */
    }
  })();
}

export { kvKeys };
