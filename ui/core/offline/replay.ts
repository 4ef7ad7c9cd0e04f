// Sending the queued writes, in key order, once each. Each write carries its edit id, so a send whose
// answer was lost (a closed tab, a cut connection) is answered again by the server without being
// applied twice. A refusal is kept with the user's version for the user's choice; a lost session, a
// busy or failing server stops the replay with everything kept, to resume later.
import { ApiError } from '../apiError';
import { matchCreatedNodes, type NodeRecord } from '../chess';
import { apiRequest } from '../request';
import type { IndexEntry, QueuedWrite } from './apply';
import { kvKeys, writeTx, readTx, type KvDb } from './db';
import { isTemporaryId, keys } from './keys';
import type { KeptRow } from './listQuery';
import { rewriteIds, rewriteWrite, unresolvedTemporaryIds } from './rewrite';
import { deleteIdMap, putIdMapEntries, readIdMap } from './idMap';
import { deleteMoves, putMoves, readMoves } from './keptMoves';
import { readRecord } from './records';
import { currentUid, readQueue, refreshStatus, storeDb } from './store';

export const REPLAY_HEADER = { 'X-Offline-Replay': '1' };
/** How long the id map outlives the queue: late writes (a drawing saved just after the move was
 * sent) still name the temporary ids. */
export const MAP_AFTER_QUEUE_MS = 7 * 86_400_000;
const RETRY_DELAYS_MS = [5_000, 15_000, 60_000];
const RETRY_EVERY_MS = 300_000;
/** Answered entries deleted (with their mappings) in one transaction. */
const COMMIT_EVERY = 25;

/** The wait before the n-th retry (from 0) after a busy or failing server. */
export const retryDelay = (attempt: number): number => RETRY_DELAYS_MS[attempt] ?? RETRY_EVERY_MS;

export type Outcome = 'network' | 'session' | 'retry' | 'refused';

/** What a failed send means for the queue. */
export function outcomeOf(e: unknown): Outcome {
  const status = e instanceof ApiError ? e.status : 0;
  const code = e instanceof ApiError ? e.code : undefined;
  if (status === 0) return 'network';
  if (status === 401 || (status === 403 && code === 'account_suspended')) return 'session';
  if (status === 408 || status === 429 || status >= 500) return 'retry';
  return 'refused';
}

export interface ReplayResult {
  handled: number;
  stopped: Exclude<Outcome, 'refused'> | null;
  mapped: Record<string, string>;
}

const mapUntilKey = (uid: string) => `mapUntil|${uid}`;

async function sendQueued(entry: QueuedWrite): Promise<unknown> {
  return apiRequest(entry.path, {
    method: entry.method,
    body: entry.body,
    headers: { ...REPLAY_HEADER, 'X-Client-Edit-Id': entry.editId },
  });
}

const replayGet = <T>(path: string) => apiRequest<T>(path, { headers: REPLAY_HEADER });

/** One pass over the queue of `uid`. The caller makes sure no other pass runs (in any tab). */
export async function replayPass(db: KvDb, uid: string, now: () => number = Date.now): Promise<ReplayResult> {
  const map = await readIdMap(db, uid);
  const mapped: Record<string, string> = {};
  const sentGames = new Set<string>();
  const copiedGames = new Set<string>();
  let handled = 0;
  let stopped: ReplayResult['stopped'] = null;

  // Answered entries leave the queue with their mappings, a few at a time and while the next entries
  // are on their way: a transaction per entry costs the page about as much as the send. Each
  // mapping still goes with its entry's deletion; entries a closed tab answered but did not delete
  // are sent again and answered by their edit ids.
  const commits: Promise<unknown>[] = [];
  let answered: { key: string; ids: Record<string, string> }[] = [];
  const commitAnswered = () => {
    if (answered.length === 0) return;
    const tx = writeTx(db);
    const requests = answered.flatMap(({ key, ids }) => [
      ...putIdMapEntries(tx, uid, ids),
      tx.store.delete(key),
    ]);
    commits.push(Promise.all([...requests, tx.done]).catch(() => undefined));
    answered = [];
  };
  // The queue is read in one go, then again for what was queued meanwhile (writes behind the queue).
  // A damaged entry stays where it is, listed for the user, and does not hold up the others.
  let last: string | undefined;
  let batch = await readQueue(db, uid);
  while (batch.length > 0 && !stopped) {
    for (const [key, stored] of batch) {
      last = key;
      if (stored.refused) continue;
      const entry = rewriteWrite(stored, map);
      const waitingOn = unresolvedTemporaryIds(entry);
      if (waitingOn.length > 0) {
        // Its temporary ids were never mapped: the write that made them was refused.
        if (stored.heldBy !== waitingOn[0]) await db.put('kv', { ...entry, heldBy: waitingOn[0] }, key);
        continue;
      }
      let answer: unknown;
      try {
        answer = await sendQueued(entry);
      } catch (e) {
        const outcome = outcomeOf(e);
        if (outcome !== 'refused') {
          stopped = outcome;
          break;
        }
        const err = e as ApiError;
        const refused = {
          status: err.status,
          code: err.code,
          message: err.message,
          at: new Date(now()).toISOString(),
        };
        await db.put('kv', { ...entry, heldBy: undefined, refused }, key);
        handled += 1;
        continue;
      }
      const ids: Record<string, string> = {};
      const a = (answer ?? {}) as { id?: unknown; gameId?: unknown };
      if (entry.tempId && a.id !== undefined && a.id !== null) ids[entry.tempId] = String(a.id);
      if (entry.tempGameId && a.gameId !== undefined && a.gameId !== null)
        ids[entry.tempGameId] = String(a.gameId);
      const pathGame = /^\/games\/(\d+)\//.exec(entry.path)?.[1];
      const game = (entry.tempGameId && ids[entry.tempGameId]) || pathGame;
      if (entry.created?.length && game) {
        let serverNodes: NodeRecord[];
        try {
          serverNodes = await replayGet<NodeRecord[]>(`/games/${game}/moves`);
        } catch (e) {
          // Sent, but its new nodes are not mapped yet: the entry stays and its edit id makes the
          // next send answer without applying it again.
          stopped = outcomeOf(e) === 'refused' ? 'retry' : (outcomeOf(e) as ReplayResult['stopped']);
          break;
        }
        Object.assign(ids, matchCreatedNodes(entry.created, serverNodes, { ...map, ...ids }));
      }
      Object.assign(map, ids);
      Object.assign(mapped, ids);
      // The mapping and the entry's deletion together: a tab closed between them would either send the
      // entry again (answered by its edit id) or lose the map of an entry already gone.
      answered.push({ key, ids });
      if (answered.length >= COMMIT_EVERY) commitAnswered();
      if (pathGame) sentGames.add(pathGame);
      if (entry.tempGameId && ids[entry.tempGameId]) copiedGames.add(ids[entry.tempGameId]!);
      handled += 1;
    }
    commitAnswered();
    if (!stopped) batch = await readQueue(db, uid, last);
  }

  await Promise.all(commits);
  const remaining = (await kvKeys(readTx(db), keys.queuePrefix(uid))).length;
  await moveCopies(db, uid, mapped, map);
  if (Object.keys(mapped).length)
    for (const game of new Set([...sentGames, ...copiedGames])) await rewriteKeptTraining(db, uid, game, map);
  if (remaining === 0) {
    const until = (await db.get('kv', mapUntilKey(uid))) as number | undefined;
    if (until === undefined || Object.keys(mapped).length)
      await db.put('kv', now() + MAP_AFTER_QUEUE_MS, mapUntilKey(uid));
    else if (until < now()) {
      const tx = writeTx(db);
      await deleteIdMap(tx, uid);
      await tx.store.delete(mapUntilKey(uid));
      await tx.done;
    }
  } else await db.delete('kv', mapUntilKey(uid));

  // The server's trees of the games written to, unless more of their writes wait or were refused.
  const waiting = await gamesWithEntries(db, uid);
  for (const game of sentGames) {
    if (waiting.has(game)) continue;
    try {
      const moves = await replayGet<NodeRecord[]>(`/games/${game}/moves`);
      const tx = writeTx(db);
      await putMoves(tx, uid, game, moves);
      await tx.done;
    } catch {
      /* read again at the next refresh */
    }
  }
  return { handled, stopped, mapped };
}

// A training session saved offline names the nodes it reached by their temporary ids: the kept record
// takes the server's, so the session resumes on the same nodes once the game is read from the server.
async function rewriteKeptTraining(db: KvDb, uid: string, game: string, map: Record<string, string>) {
  const key = keys.answer(uid, `/training/games/${game}`);
  const record = await readRecord<Record<string, unknown> | null>(key, () => db.get('kv', key));
  if (!record) return;
  const rewritten = rewriteIds(record, map);
  if (rewritten !== record) await db.put('kv', rewritten, key);
}

async function gamesWithEntries(db: KvDb, uid: string): Promise<Set<string>> {
  const games = new Set<string>();
  for (const [, e] of await readQueue(db, uid)) {
    const game = /^\/(?:training\/)?games\/(-?\d+)/.exec(e.path)?.[1];
    if (game) games.add(game);
  }
  return games;
}

// Copies made offline move to their server ids: the server's version when none of their writes
// remain, else the kept one (the user's version of a refused change) with its ids mapped.
async function moveCopies(
  db: KvDb,
  uid: string,
  mapped: Record<string, string>,
  map: Record<string, string>,
) {
  const waiting = await gamesWithEntries(db, uid);
  for (const [temp, id] of Object.entries(mapped)) {
    if (!isTemporaryId(temp)) continue;
    const detail = await db.get('kv', keys.answer(uid, `/games/${temp}`));
    if (!detail) continue;
    let moved: { detail: unknown; moves: NodeRecord[]; training: unknown };
    if (waiting.has(temp) || waiting.has(id)) {
      const moves = (await readMoves(db, uid, temp)) ?? [];
      moved = {
        detail: { ...(detail as object), id },
        moves: moves.map((n) => ({
          ...n,
          id: map[n.id] ?? n.id,
          parentId: n.parentId && (map[n.parentId] ?? n.parentId),
        })),
        training: (await db.get('kv', keys.answer(uid, `/training/games/${temp}`))) ?? null,
      };
    } else {
      try {
        const [d, m] = await Promise.all([
          replayGet(`/games/${id}`),
          replayGet<NodeRecord[]>(`/games/${id}/moves`),
        ]);
        const training = await replayGet(`/training/games/${id}`).catch(() => null);
        moved = { detail: d, moves: m, training };
      } catch {
        continue;
      }
    }
    const tx = writeTx(db);
    await tx.store.put(moved.detail, keys.answer(uid, `/games/${id}`));
    await putMoves(tx, uid, id, moved.moves);
    await tx.store.put(moved.training, keys.answer(uid, `/training/games/${id}`));
    for (const path of [`/games/${temp}`, `/training/games/${temp}`])
      await tx.store.delete(keys.answer(uid, path));
    await deleteMoves(tx, uid, temp);
    for (const listKey of await tx.store.getAllKeys(
      IDBKeyRange.bound(`list|${uid}|`, `list|${uid}|\uffff`),
    )) {
      const rows = (await tx.store.get(listKey)) as KeptRow[] | undefined;
      if (rows?.some((r) => String(r.id) === temp))
        await tx.store.put(
          rows.map((r) => (String(r.id) === temp ? { ...r, id } : r)),
          listKey,
        );
    }
    const index = (await tx.store.get(keys.index(uid))) as IndexEntry[] | undefined;
    if (index?.some((e) => e.gameIds.includes(temp))) {
      for (const e of index) e.gameIds = e.gameIds.map((g) => (g === temp ? id : g));
      await tx.store.put(index, keys.index(uid));
    }
    await tx.done;
  }
}

// ---- one replay at a time, across tabs ----

let running: Promise<ReplayResult> | null = null;
let retryTimer: ReturnType<typeof setTimeout> | null = null;
let retryAttempt = 0;
const finishedListeners = new Set<(r: ReplayResult) => void>();

export function onReplayFinished(listener: (r: ReplayResult) => void): () => void {
  finishedListeners.add(listener);
  return () => void finishedListeners.delete(listener);
}

async function underLock(uid: string, run: () => Promise<ReplayResult>): Promise<ReplayResult | null> {
  const locks = (globalThis.navigator as Navigator | undefined)?.locks;
  if (!locks) return run();
  return locks.request(`vesklar-offline-replay|${uid}`, { ifAvailable: true }, (lock) =>
    lock ? run() : null,
  );
}

/** Sends the queue; gives the number of entries handled (0 when another replay runs). */
export async function replayQueue(): Promise<number> {
  if (running) return 0;
  const uid = currentUid();
  const db = await storeDb();
  if (!uid || !db) return 0;
  running = (async () => {
    const result = (await underLock(uid, () => replayPass(db, uid))) ?? {
      handled: 0,
      stopped: null,
      mapped: {},
    };
    return result;
  })();
  try {
    const result = await running;
    if (result.stopped === 'retry') scheduleRetry();
    else if (result.stopped === null) retryAttempt = 0;
    await refreshStatus();
    for (const l of finishedListeners) l(result);
    return result.handled;
  } finally {
    running = null;
  }
}

function scheduleRetry() {
  if (retryTimer) return;
  const delay = retryDelay(retryAttempt);
  retryAttempt += 1;
  retryTimer = setTimeout(() => {
    retryTimer = null;
    void replayQueue();
  }, delay);
}

/** Sign-out and tests: no retry pending. */
export function cancelReplayRetry(): void {
  if (retryTimer) clearTimeout(retryTimer);
  retryTimer = null;
  retryAttempt = 0;
}
