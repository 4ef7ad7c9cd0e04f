// Reading the offline store's records without trusting them. A record can be damaged by the browser
// (a value whose file went missing fails to read, and takes a whole `getAll` with it) or left in a
// shape this version does not know. Such a record is skipped where it is met, so the rest of the copy
// keeps working, and listed, so the user sees what was lost and can remove it.
import type { NodeRecord } from '../chess';
import type { IndexEntry, QueuedWrite } from './apply';
import { readTx, type KvDb } from './db';
import { prefixRange } from './keys';
import type { KeptRow } from './listQuery';

/** What a record held, for the list the user sees. */
export type RecordKind =
  'index' | 'collection' | 'list' | 'game' | 'moves' | 'training' | 'queued' | 'map' | 'answer';

export interface UnreadableRecord {
  key: string;
  kind: RecordKind;
  /** The collection or game id, the queued write's sequence number, or the kept path. */
  name: string;
  /** The part still readable (rows, index entries): put back in place of the record on removal. */
  readable?: unknown;
}

/** The kind of a key, and the id or path it names. */
export function describeKey(key: string): { kind: RecordKind; name: string } {
  const [prefix = '', , ...rest] = key.split('|');
  const tail = rest.join('|');
  if (prefix === 'idx') return { kind: 'index', name: '' };
  if (prefix === 'map') return { kind: 'map', name: '' };
  if (prefix === 'list') return { kind: 'list', name: tail };
  if (prefix === 'q') return { kind: 'queued', name: String(Number(tail)) };
  // An offline edit's changes to a game's moves, and the moves' version.
  if (prefix === 'md' || prefix === 'mv') return { kind: 'moves', name: rest[0] ?? '' };
  const game = /^\/games\/(-?\d+)$/.exec(tail);
  if (game) return { kind: 'game', name: game[1]! };
  const moves = /^\/games\/(-?\d+)\/moves$/.exec(tail);
  if (moves) return { kind: 'moves', name: moves[1]! };
  const training = /^\/training\/games\/(-?\d+)$/.exec(tail);
  if (training) return { kind: 'training', name: training[1]! };
  const collection = /^\/collections\/(\d+)$/.exec(tail);
  if (collection) return { kind: 'collection', name: collection[1]! };
  return { kind: 'answer', name: tail };
}

// ---- shapes ----

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
const isId = (v: unknown) => typeof v === 'string' || (typeof v === 'number' && Number.isFinite(v));

const isNode = (v: unknown): v is NodeRecord =>
  isObject(v) &&
  typeof v.id === 'string' &&
  typeof v.fen === 'string' &&
  (v.parentId === null || typeof v.parentId === 'string');
const isRow = (v: unknown): v is KeptRow => isObject(v) && isId(v.id);
const isIndexEntry = (v: unknown): v is IndexEntry =>
  isObject(v) &&
  typeof v.id === 'string' &&
  Array.isArray(v.gameIds) &&
  v.gameIds.every((g) => typeof g === 'string');
export const isQueuedWrite = (v: unknown): v is QueuedWrite =>
  isObject(v) &&
  typeof v.method === 'string' &&
  typeof v.path === 'string' &&
  v.path.startsWith('/') &&
  typeof v.editId === 'string' &&
  (v.body === undefined || typeof v.body === 'string');

/** Whether a record of this kind can be used as it is. Lists and the index may be partly readable. */
function check(kind: RecordKind, value: unknown): { ok: true } | { ok: false; readable?: unknown } {
  switch (kind) {
    case 'moves':
      if (Array.isArray(value)) return value.every(isNode) ? { ok: true } : { ok: false };
      return isObject(value) ? { ok: true } : { ok: false };
    case 'game':
    case 'collection':
      return isObject(value) && isId(value.id) ? { ok: true } : { ok: false };
    case 'training':
      return value === null || isObject(value) ? { ok: true } : { ok: false };
    case 'map':
      // The whole map, or one entry's server id.
      return value === null || isObject(value) || typeof value === 'string' ? { ok: true } : { ok: false };
    case 'queued':
      return isQueuedWrite(value) ? { ok: true } : { ok: false };
    case 'list':
      if (!Array.isArray(value)) return { ok: false };
      return value.every(isRow) ? { ok: true } : { ok: false, readable: value.filter(isRow) };
    case 'index':
      if (!Array.isArray(value)) return { ok: false };
      return value.every(isIndexEntry) ? { ok: true } : { ok: false, readable: value.filter(isIndexEntry) };
    case 'answer':
      return { ok: true };
  }
}

// ---- the records met ----

const met = new Map<string, UnreadableRecord>();
const listeners = new Set<() => void>();
let snapshot: UnreadableRecord[] = [];

function changed() {
  snapshot = [...met.values()];
  for (const l of listeners) l();
}

function note(key: string, readable?: unknown) {
  const known = met.get(key);
  if (known && known.readable === readable) return;
  met.set(key, { key, ...describeKey(key), ...(readable === undefined ? {} : { readable }) });
  changed();
}

/** A record found readable again (written afresh) leaves the list. */
function cleared(key: string) {
  if (met.delete(key)) changed();
}

/** The unreadable records of one user met so far, in the order they were met. */
export const unreadableRecords = (uid: string): UnreadableRecord[] =>
  snapshot.filter((r) => r.key.split('|')[1] === uid);
export const allUnreadableRecords = (): UnreadableRecord[] => snapshot;

export function subscribeUnreadable(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

/** Forgets the records listed (after removing them, and in tests). */
export function forgetUnreadable(recordKeys?: string[]): void {
  for (const key of recordKeys ?? [...met.keys()]) met.delete(key);
  changed();
}

/**
 * The value of one record, or undefined when it is missing or cannot be read. Lists and the index
 * give their readable part, still listed as unreadable.
 */
export async function readRecord<T>(key: string, get: () => Promise<unknown>): Promise<T | undefined> {
  let value: unknown;
  try {
    value = await get();
  } catch {
    note(key);
    return undefined;
  }
  if (value === undefined) return undefined;
  const verdict = check(describeKey(key).kind, value);
  if (verdict.ok) {
    if (met.has(key)) cleared(key);
    return value as T;
  }
  note(key, verdict.readable);
  return verdict.readable as T | undefined;
}

/**
 * Every readable record whose key begins with `prefix`, with its key. One damaged value fails a whole
 * `getAll` (and aborts the transaction it ran in), so then each record is read alone.
 */
export async function readRecords<T>(db: KvDb, prefix: string, after?: string): Promise<[string, T][]> {
  const range =
    after === undefined ? prefixRange(prefix) : IDBKeyRange.bound(after, `${prefix}\uffff`, true, false);
  let pairs: [string, unknown][] | null = null;
  try {
    const tx = readTx(db);
    const [ks, vs] = await Promise.all([tx.store.getAllKeys(range), tx.store.getAll(range)]);
    pairs = ks.map((k, i) => [String(k), vs[i]]);
  } catch {
    /* read one by one below */
  }
  const out: [string, T][] = [];
  const take = async (key: string, get: () => Promise<unknown>) => {
    const v = await readRecord<T>(key, get);
    if (v !== undefined) out.push([key, v]);
  };
  if (pairs) {
    for (const [key, value] of pairs) await take(key, () => Promise.resolve(value));
    return out;
  }
  let recordKeys: string[];
  try {
    recordKeys = (await readTx(db).store.getAllKeys(range)) as string[];
  } catch {
    return out;
  }
  for (const key of recordKeys) await take(key, () => db.get('kv', key));
  return out;
}
