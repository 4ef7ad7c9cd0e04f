// The map from temporary ids to the server's, one record per id: a replay that learns an id writes
// that entry alone, however many the map holds. A map stored whole under the user's key (as earlier
// versions kept it) is still read.
import { type KvDb, type KvTx, type KvWriteTx, readTx } from './db';
import { keys, prefixRange } from './keys';

export async function readIdMap(db: KvDb | KvTx, uid: string): Promise<Record<string, string>> {
  const tx = 'store' in db ? db : readTx(db);
  const range = prefixRange(keys.mapEntriesPrefix(uid));
  const [whole, ids, servers] = await Promise.all([
    tx.store.get(keys.map(uid)) as Promise<unknown>,
    tx.store.getAllKeys(range),
    tx.store.getAll(range),
  ]);
  const map: Record<string, string> = {};
  if (whole && typeof whole === 'object' && !Array.isArray(whole))
    for (const [temp, id] of Object.entries(whole)) if (typeof id === 'string') map[temp] = id;
  const prefix = keys.mapEntriesPrefix(uid).length;
  ids.forEach((key, i) => {
    if (typeof servers[i] === 'string') map[String(key).slice(prefix)] = servers[i] as string;
  });
  return map;
}

/** Writes the entries learnt; requests are issued at once, in the transaction given. */
export function putIdMapEntries(tx: KvWriteTx, uid: string, ids: Record<string, string>): Promise<unknown>[] {
  return Object.entries(ids).map(([temp, id]) => tx.store.put(id, keys.mapEntry(uid, temp)));
}

export async function deleteIdMap(tx: KvWriteTx, uid: string): Promise<void> {
  await tx.store.delete(keys.map(uid));
  await tx.store.delete(prefixRange(keys.mapEntriesPrefix(uid)));
}
