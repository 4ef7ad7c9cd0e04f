// The writes the server refused during a replay, kept with the user's version of their games, and
// what the user may do about them: open that version, save it as a new game, restore a game from the
// recycle bin and send them again, or discard them.
import { gamesApi } from '../api/games';
import { chessCoreReady, writePgn, type GameRecord, type NodeRecord } from '../chess';
import { apiRequest } from '../request';
import type { QueuedWrite } from './apply';
import { writeTx } from './db';
import { keys } from './keys';
import { putMoves, readMoves } from './keptMoves';
import { forgetUnreadable, readRecord, unreadableRecords } from './records';
import { REPLAY_HEADER, replayQueue } from './replay';
import { currentUid, gameOfPath, readQueue, refreshStatus, storeDb } from './store';

export interface NotAppliedGame {
  game: string;
  detail: GameRecord | null;
  /** The server's reasons, one per refused write. */
  reasons: { status: number; code?: string; message: string }[];
  /** Writes not sent because they need ids of a refused one. */
  waiting: number;
  /** The game is in the recycle bin: it can be restored and the writes sent again. */
  deleted: boolean;
}

async function entries(): Promise<[string, QueuedWrite][]> {
  const db = await storeDb();
  const uid = currentUid();
  if (!db || !uid) return [];
  return readQueue(db, uid);
}

// A write waiting on a refused one belongs to the game of the write that made its ids.
function gameOfEntry(entry: QueuedWrite): string | null {
  return gameOfPath(entry.path) ?? entry.tempGameId ?? null;
}

export async function notAppliedChanges(): Promise<NotAppliedGame[]> {
  const db = await storeDb();
  const uid = currentUid();
  if (!db || !uid) return [];
  const byGame = new Map<string, NotAppliedGame>();
  for (const [, entry] of await entries()) {
    if (!entry.refused && !entry.heldBy) continue;
    const game = gameOfEntry(entry);
    if (!game) continue;
    let row = byGame.get(game);
    if (!row) {
      const key = keys.answer(uid, `/games/${game}`);
      const detail = (await readRecord<GameRecord>(key, () => db.get('kv', key))) ?? null;
      row = { game, detail, reasons: [], waiting: 0, deleted: false };
      byGame.set(game, row);
    }
    if (entry.refused) {
      row.reasons.push(entry.refused);
      if (entry.refused.code === 'game_deleted') row.deleted = true;
    } else row.waiting += 1;
  }
  return [...byGame.values()];
}

// The game's refused and waiting writes leave the queue; its kept copy is then the server's again.
async function dropChanges(game: string): Promise<void> {
  const db = await storeDb();
  const uid = currentUid();
  if (!db || !uid) return;
  const drop = (await entries())
    .filter(([, e]) => (e.refused || e.heldBy) && gameOfEntry(e) === game)
    .map(([k]) => k);
  const tx = writeTx(db);
  for (const k of drop) await tx.store.delete(k);
  await tx.done;
  await refreshStatus();
  try {
    const detail = await apiRequest(`/games/${game}`, { headers: REPLAY_HEADER });
    const moves = await apiRequest<NodeRecord[]>(`/games/${game}/moves`, { headers: REPLAY_HEADER });
    const tx = writeTx(db);
    await tx.store.put(detail, keys.answer(uid, `/games/${game}`));
    await putMoves(tx, uid, game, moves);
    await tx.done;
  } catch {
    /* read again at the next refresh */
  }
}

export const discardChanges = dropChanges;

/** Saves the kept version of the game as a new game of its collection, then drops the refused
 * writes: the user's work is on the server, beside the game the server kept. */
export async function saveAsNewGame(game: string): Promise<unknown> {
  const db = await storeDb();
  const uid = currentUid();
  if (!db || !uid) return null;
  const kept = <T>(path: string) => {
    const key = keys.answer(uid, path);
    return readRecord<T>(key, () => db.get('kv', key));
  };
  const detail = await kept<GameRecord>(`/games/${game}`);
  const moves = await readMoves(db, uid, game);
  if (!detail || !Array.isArray(moves)) throw new Error('missing game');
  await chessCoreReady();
  const answer = await gamesApi.savePgn(writePgn(detail, moves), { targetId: detail.databaseId });
  await dropChanges(game);
  return answer;
}

/** Brings the game back from the recycle bin and sends its refused writes again. */
export async function restoreAndSend(game: string): Promise<void> {
  await gamesApi.restore(game);
  const db = await storeDb();
  if (!db) return;
  const again = (await entries()).filter(([, e]) => (e.refused || e.heldBy) && gameOfEntry(e) === game);
  const tx = writeTx(db);
  for (const [k, e] of again) await tx.store.put({ ...e, refused: undefined, heldBy: undefined }, k);
  await tx.done;
  await replayQueue();
}

/** Removes the records that could not be read; a list or index keeps its readable part. */
export async function removeUnreadable(): Promise<void> {
  const db = await storeDb();
  const uid = currentUid();
  if (!db || !uid) return;
  const records = unreadableRecords(uid);
  const tx = writeTx(db);
  for (const r of records)
    if (r.readable === undefined) await tx.store.delete(r.key);
    else await tx.store.put(r.readable, r.key);
  await tx.done;
  forgetUnreadable(records.map((r) => r.key));
  await refreshStatus();
}
