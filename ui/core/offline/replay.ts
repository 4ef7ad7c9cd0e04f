// Sending the queued writes, in key order, once each. Each write carries its edit id, so a send whose
// answer was lost (a closed tab, a cut connection) is answered again by the server without being
// applied twice. A refusal is kept with the user's version for the user's choice; a lost session, a
// busy or failing server stops the replay with everything kept, to resume later.
import { ApiError } from '../apiError';
import { matchCreatedNodes, type NodeRecord } from '../chess';
import { apiRequest, SESSION_EXPIRED_EVENT } from '../request';
import type { IndexEntry, QueuedWrite } from './apply';
import { kvKeys, writeTx, readTx, type KvDb } from './db';
import { isTemporaryId, keys } from './keys';
import type { KeptRow } from './listQuery';
import { parsed, rewriteIds, rewriteWrite, unresolvedTemporaryIds } from './rewrite';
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

/** Tree edits of one game sent in one request (the server's cap is 200) and their bodies' size. */
export const RUN_EDITS = 100;
const RUN_BYTES = 512 * 1024;

// The tree edits the server takes several of at once: moves, comments, promotions, trims, replaced
// and deleted moves, pasted lines. A game made offline and not yet sent has no server id.
const TREE_EDIT =
  /^\/games\/(\d+)\/(?:nodes|merge-pgn|nodes\/-?\d+(?:\/(?:promote|truncate|truncate-before|replace))?)$/;
function treeEditGame(entry: QueuedWrite): string | null {
  const m = TREE_EDIT.exec(entry.path);
  if (!m) return null;
  const nodeEdit = /\/nodes\/-?\d+$/.test(entry.path);
  const ok = nodeEdit ? entry.method === 'PATCH' || entry.method === 'DELETE' : entry.method === 'POST';
  // A body that is no JSON object goes alone: the server refuses the run it is in.
  return ok && (!entry.body || parsed(entry.body)) ? m[1]! : null;
}

/** Whole-run refusals that speak of the game, not of the request: runs go on for other games. */
const RUN_REFUSALS_OF_THE_GAME = new Set(['game_not_found', 'read_only', 'snapshot_read_only']);

interface Run {
  game: string;
  /** Keys and entries (their ids mapped), consecutive in the queue from the first. */
  entries: [string, QueuedWrite][];
}

/** The entries from `start` on that go to the server in one request: tree edits of the same game,
 * each naming only server ids or nodes made by an earlier move of the run (the server takes those
 * from its answers). It ends before an edit that needs an id the run cannot give (nodes a pasted
 * line made are read back after it), at a write of another kind or game, and at the caps. */
function treeEditRun(
  queued: [string, QueuedWrite][],
  start: number,
  first: QueuedWrite,
  map: Record<string, string>,
): Run {
  const game = treeEditGame(first) ?? '';
  const entries: [string, QueuedWrite][] = [[queued[start]![0], first]];
  if (!game) return { game, entries };
  const made = new Set(first.tempId ? [first.tempId] : []);
  let bytes = first.body?.length ?? 0;
  for (let i = start + 1; i < queued.length && entries.length < RUN_EDITS; i += 1) {
    if (entries.at(-1)![1].created?.length) break;
    const [key, stored] = queued[i]!;
    if (stored.refused) break;
    const entry = rewriteWrite(stored, map);
    if (treeEditGame(entry) !== game) break;
    if (unresolvedTemporaryIds(entry).some((id) => !made.has(id))) break;
    bytes += entry.body?.length ?? 0;
    if (bytes > RUN_BYTES) break;
    entries.push([key, entry]);
    if (entry.tempId) made.add(entry.tempId);
  }
  return { game, entries };
}

interface EditResult {
  editId: string;
  status?: number;
  body?: unknown;
  notApplied?: boolean;
}

async function sendEdits(game: string, entries: QueuedWrite[]): Promise<EditResult[]> {
  const edits = entries.map((e) => ({
    editId: e.editId,
    method: e.method,
    path: e.path,
    ...(e.body ? { body: parsed(e.body) } : {}),
    ...(e.tempId ? { tempId: e.tempId } : {}),
  }));
  const answer = await apiRequest<{ results: EditResult[] }>(`/offline/games/${game}/edits`, {
    method: 'POST',
    body: JSON.stringify({ edits }),
    headers: REPLAY_HEADER,
  });
  return answer.results;
}

function sessionEnded(e: ApiError) {
  const suspended = e.code === 'account_suspended';
  window.dispatchEvent(
    new CustomEvent(SESSION_EXPIRED_EVENT, { detail: suspended ? { reason: 'suspended' } : {} }),
  );
}

/** An edit's refusal inside a run's answer, as the request layer gives a refusal. */
function refusalOf(status: number, body: unknown): ApiError {
  const b = (body && typeof body === 'object' ? body : {}) as Record<string, unknown>;
  const message = typeof b.error === 'string' ? b.error : String(status);
  return new ApiError(status, message, typeof b.code === 'string' ? b.code : undefined, b);
}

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
  // The answer of a sent entry: its ids mapped (the nodes it made read back when they need it), then it
  // leaves the queue. False when the replay has to stop.
  const accept = async (key: string, entry: QueuedWrite, answer: unknown): Promise<boolean> => {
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
        return false;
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
    return true;
  };
  // A refusal stays queued with its reason; anything else stops the replay. False when it stopped.
  const refuse = async (key: string, entry: QueuedWrite, e: unknown): Promise<boolean> => {
    const outcome = outcomeOf(e);
    if (outcome !== 'refused') {
      stopped = outcome;
      return false;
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
    return true;
  };
  const sendAlone = async (key: string, entry: QueuedWrite): Promise<boolean> => {
    let answer: unknown;
    try {
      answer = await sendQueued(entry);
    } catch (e) {
      return refuse(key, entry, e);
    }
    return accept(key, entry, answer);
  };
  // A run of tree edits of one game in one request; gives how many of the run were handled.
  let runsRefused = false;
  const sendRun = async (game: string, run: [string, QueuedWrite][]): Promise<number> => {
    let results: EditResult[];
    try {
      results = await sendEdits(
        game,
        run.map(([, e]) => e),
      );
    } catch (e) {
      // Refused whole (a game gone, the user no longer its editor, a server without the route): its
      // first entry alone says what the server makes of it, and the rest of this pass goes one by one.
      if (outcomeOf(e) !== 'refused') {
        stopped = outcomeOf(e) as ReplayResult['stopped'];
        return 0;
      }
      runsRefused ||= !(e instanceof ApiError && RUN_REFUSALS_OF_THE_GAME.has(e.code ?? ''));
      return (await sendAlone(...run[0]!)) ? 1 : 0;
    }
    let done = 0;
    for (const [i, [key, entry]] of run.entries()) {
      const result = results[i];
      if (!result || result.notApplied || result.status === undefined) break;
      if (result.status >= 300) {
        const refusal = refusalOf(result.status, result.body);
        // The session ended between two edits of the run: ask for a sign-in, as any request would.
        if (outcomeOf(refusal) === 'session') sessionEnded(refusal);
        if (!(await refuse(key, entry, refusal))) break;
      } else if (!(await accept(key, entry, result.body))) break;
      done += 1;
    }
    return done;
  };

  // The queue is read in one go, then again for what was queued meanwhile (writes behind the queue).
  // A damaged entry stays where it is, listed for the user, and does not hold up the others.
  let last: string | undefined;
  let batch = await readQueue(db, uid);
  while (batch.length > 0 && !stopped) {
    for (let i = 0; i < batch.length && !stopped;) {
      const [key, stored] = batch[i]!;
      last = key;
      if (stored.refused) {
        i += 1;
        continue;
      }
      const entry = rewriteWrite(stored, map);
      const waitingOn = unresolvedTemporaryIds(entry);
      if (waitingOn.length > 0) {
        // Its temporary ids were never mapped: the write that made them was refused.
        if (stored.heldBy !== waitingOn[0]) await db.put('kv', { ...entry, heldBy: waitingOn[0] }, key);
        i += 1;
        continue;
      }
      const run = runsRefused ? { game: '', entries: [] } : treeEditRun(batch, i, entry, map);
      if (run.entries.length < 2) {
        await sendAlone(key, entry);
        i += 1;
        continue;
      }
      // What a refusal cut short goes in the next run.
      i += Math.max(1, await sendRun(run.game, run.entries));
      last = batch[i - 1]![0];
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
