// Test fixtures for the offline store: a signed-in user, a fresh fake IndexedDB and a kept collection.
import { IDBFactory } from 'fake-indexeddb';
import { addMove, Chess, type GameRecord, type NodeRecord } from '../chess';
import type { IndexEntry } from './apply';
import { closeKv, openKv } from './db';
import { keys } from './keys';
import type { KeptRow } from './listQuery';
import { refreshStatus } from './store';

export const UID = '7';

export function signIn(uid = UID): void {
  const payload = btoa(JSON.stringify({ userId: Number(uid) })).replace(/=+$/, '');
  localStorage.setItem('token', `h.${payload}.s`);
}

export async function freshDatabase(): Promise<void> {
  await closeKv();
  globalThis.indexedDB = new IDBFactory();
}

/** The main line of `sans` as stored nodes with ids `firstId`, `firstId + 1`, ... */
export function line(sans: string, firstId = 1): NodeRecord[] {
  const chess = new Chess();
  let nodes: NodeRecord[] = [];
  let parent: string | null = null;
  sans.split(' ').forEach((san, i) => {
    const m = chess.move(san);
    nodes = addMove(
      nodes,
      null,
      { parentId: parent, from: m.from, to: m.to, promotion: m.promotion },
      String(firstId + i),
    ).nodes;
    parent = String(firstId + i);
  });
  return nodes;
}

export interface KeptGame {
  detail: GameRecord;
  moves: NodeRecord[];
  training?: unknown;
}

/** Keeps collection `id` with its games offline for the signed-in user, as a download leaves it. */
export async function keepCollection(
  id: string,
  name: string,
  games: KeptGame[],
  extra: Record<string, unknown> = {},
) {
  const db = (await openKv())!;
  const index = ((await db.get('kv', keys.index(UID))) as IndexEntry[] | undefined) ?? [];
  const rows: KeptRow[] = games.map((g) => ({
    id: String(g.detail.id),
    white: g.detail.white ?? null,
    event: g.detail.event ?? null,
    deletedAt: null,
  }));
  await db.put('kv', rows, keys.list(UID, id));
  await db.put('kv', { id, name }, keys.answer(UID, `/collections/${id}`));
  for (const g of games) {
    await db.put('kv', g.detail, keys.answer(UID, `/games/${g.detail.id}`));
    await db.put('kv', g.moves, keys.answer(UID, `/games/${g.detail.id}/moves`));
    await db.put('kv', g.training ?? null, keys.answer(UID, `/training/games/${g.detail.id}`));
  }
  for (const [path, value] of Object.entries(extra)) await db.put('kv', value, keys.answer(UID, path));
  const entry: IndexEntry = {
    id,
    name,
    games: games.length,
    downloadedAt: '2026-01-01T00:00:00Z',
    gameIds: games.map((g) => String(g.detail.id)),
  };
  await db.put('kv', [...index.filter((e) => e.id !== id), entry], keys.index(UID));
  await refreshStatus();
}
