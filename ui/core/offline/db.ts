// The key-value database behind the offline store: `vesklar-offline`, version 1, one object store
// `kv`. A browser that refuses IndexedDB (private modes, some embedded views) has no offline store.
import { openDB, type IDBPDatabase, type IDBPTransaction } from 'idb';
import { prefixRange } from './keys';

export const DB_NAME = 'vesklar-offline';
const STORE = 'kv';

export type KvDb = IDBPDatabase;
export type KvTx = IDBPTransaction<unknown, [typeof STORE], 'readwrite' | 'readonly'>;
export type KvWriteTx = IDBPTransaction<unknown, [typeof STORE], 'readwrite'>;

let opening: Promise<KvDb | null> | null = null;

export function openKv(): Promise<KvDb | null> {
  opening ??= (async () => {
    if (typeof indexedDB === 'undefined') return null;
    try {
      return await openDB(DB_NAME, 1, {
        upgrade(db) {
          db.createObjectStore(STORE);
        },
      });
    } catch {
      return null;
    }
  })();
  return opening;
}

/** Closes the database and forgets it (tests, and a test's fresh fake database). */
export async function closeKv(): Promise<void> {
  const db = await opening;
  db?.close();
  opening = null;
}

export const readTx = (db: KvDb): KvTx => db.transaction(STORE, 'readonly');
export const writeTx = (db: KvDb): KvWriteTx => db.transaction(STORE, 'readwrite');

/** Ends a write transaction without keeping any of its writes (a failure midway). */
export function abortTx(tx: KvWriteTx): void {
  tx.done.catch(() => undefined); // the abort rejects it
  try {
    tx.abort();
  } catch {
    /* already finished, or aborted by a failed request */
  }
}

export async function kvGet<T>(db: KvDb, key: string): Promise<T | undefined> {
  return (await db.get(STORE, key)) as T | undefined;
}

export async function kvKeys(tx: KvTx, prefix: string): Promise<string[]> {
  return (await tx.store.getAllKeys(prefixRange(prefix))) as string[];
}

/** The last key with the prefix, read in the given transaction. */
export async function kvLastKey(tx: KvTx, prefix: string): Promise<string | undefined> {
  const cursor = await tx.store.openKeyCursor(prefixRange(prefix), 'prev');
  return cursor ? (cursor.key as string) : undefined;
}
