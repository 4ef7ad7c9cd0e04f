// A kept game's node list in the store. The list as downloaded (or as last compacted) stays under its
// kept answer's key; each offline edit writes only what it changed, as a small record after it, so an
// edit on a long game writes a few records instead of the whole list. Reading folds the changes in;
// they are folded into the list in the background once edits pause. A small state record per game
// names the current version, so a tab keeps its folded list in memory and trusts it while no other
// tab wrote. Copies stored before the change records existed are a list without any: they open as
// they are.
import type { NodeRecord } from '../chess';
import { readTx, writeTx, type KvDb, type KvTx, type KvWriteTx } from './db';
import { keys, prefixRange } from './keys';
import { KeptTree, type TreeChanges } from './keptTree';
import { readRecord } from './records';

interface MovesState {
  /** Changes since every write of the game's list; unique per tab and write. */
  version: string;
  /** Sequence number of the next change record. */
  next: number;
}

const movesPath = (game: string) => `/games/${game}/moves`;

// Versions made by this tab: the start's random part keeps tabs apart.
const tabPart = Math.random().toString(36).slice(2, 10);
let versions = 0;
const newVersion = () => `${tabPart}.${++versions}`;

// The folded lists this tab holds, by user and game, with the version they fold.
const held = new Map<string, { state: MovesState; tree: KeptTree }>();
const heldKey = (uid: string, game: string) => `${uid}|${game}`;
// The games edited last: a download writes thousands of lists that nobody may open.
const HELD_GAMES = 8;
function hold(uid: string, game: string, entry: { state: MovesState; tree: KeptTree }) {
  const key = heldKey(uid, game);
  held.delete(key);
  held.set(key, entry);
  if (held.size > HELD_GAMES) held.delete(held.keys().next().value!);
}

const isChanges = (v: unknown): v is TreeChanges =>
  typeof v === 'object' &&
  v !== null &&
  Array.isArray((v as TreeChanges).added) &&
  Array.isArray((v as TreeChanges).changed) &&
  Array.isArray((v as TreeChanges).removed);

/**
 * The game's list folded with its changes, read in `tx`; undefined when no list is kept or a change
 * record cannot be read (the fold would be wrong: the record is listed for the user instead).
 */
export async function keptTree(tx: KvTx, uid: string, game: string): Promise<KeptTree | undefined> {
  const stateKey = keys.movesState(uid, game);
  const state = (await tx.store.get(stateKey)) as MovesState | undefined;
  const mine = held.get(heldKey(uid, game));
  if (state && mine && mine.state.version === state.version) return mine.tree;
  const listKey = keys.answer(uid, movesPath(game));
  const list = await readRecord<NodeRecord[]>(listKey, () => tx.store.get(listKey));
  if (!Array.isArray(list)) return undefined;
  const tree = new KeptTree(list);
  if (state && state.next > 0) {
    const range = prefixRange(keys.movesChangesPrefix(uid, game));
    const changeKeys = (await tx.store.getAllKeys(range)) as string[];
    for (const key of changeKeys) {
      const changes = await readRecord<TreeChanges>(key, () => tx.store.get(key));
      if (!isChanges(changes)) return undefined;
      tree.apply(changes);
    }
  }
  if (state) hold(uid, game, { state, tree });
  return tree;
}

/** The game's list as a read gives it. */
export async function readMoves(db: KvDb, uid: string, game: string): Promise<NodeRecord[] | undefined> {
  return (await keptTree(readTx(db), uid, game))?.nodes();
}

/** Requests whose outcome is the transaction's: its `done` rejects when one of them fails. */
export function issue(...requests: Promise<unknown>[]): void {
  for (const r of requests) r.catch(() => undefined);
}

/** Records one edit's changes after the list; `tree` (read in `tx`) has already followed them. */
export async function writeChanges(
  tx: KvWriteTx,
  uid: string,
  game: string,
  tree: KeptTree,
  changes: TreeChanges,
): Promise<void> {
  const stateKey = keys.movesState(uid, game);
  // `tree` came from keptTree in this transaction: when held, its state is the stored one.
  const mine = held.get(heldKey(uid, game));
  const state =
    mine && mine.tree === tree
      ? mine.state
      : (((await tx.store.get(stateKey)) as MovesState | undefined) ?? { version: '', next: 0 });
  const next: MovesState = { version: newVersion(), next: state.next + 1 };
  // Not waited for one by one: a failed write fails the transaction, which the caller waits for.
  issue(tx.store.put(changes, keys.movesChanges(uid, game, state.next)), tx.store.put(next, stateKey));
  hold(uid, game, { state: next, tree });
  compactSoon(uid, game);
}

/** Replaces the game's list (a download, the server's answer, an edit that rewrote the tree). */
export async function putMoves(
  tx: KvWriteTx,
  uid: string,
  game: string,
  nodes: NodeRecord[],
): Promise<MovesState> {
  const state: MovesState = { version: newVersion(), next: 0 };
  issue(
    tx.store.delete(prefixRange(keys.movesChangesPrefix(uid, game))),
    tx.store.put(nodes, keys.answer(uid, movesPath(game))),
    tx.store.put(state, keys.movesState(uid, game)),
  );
  held.delete(heldKey(uid, game));
  return state;
}

/** Drops the game's list with its changes. */
export async function deleteMoves(tx: KvWriteTx, uid: string, game: string): Promise<void> {
  await tx.store.delete(prefixRange(keys.movesChangesPrefix(uid, game)));
  await tx.store.delete(keys.answer(uid, movesPath(game)));
  await tx.store.delete(keys.movesState(uid, game));
  held.delete(heldKey(uid, game));
}

/** Every key of a user's kept lists besides the lists themselves (sign-out, forgetting the user). */
export const movesPrefixes = (uid: string): string[] => [
  keys.movesStatePrefix(uid),
  keys.movesChangesPrefix(uid),
];

/** After a failed write the tab's folded lists may be ahead of the store: they are read again. */
export function forgetHeldTrees(): void {
  held.clear();
}

// ---- folding the changes into the list once edits pause ----

const COMPACT_AFTER_MS = 2_000;
const pendingCompactions = new Map<string, ReturnType<typeof setTimeout>>();
let compactionDb: (() => Promise<KvDb | null>) | null = null;

/** Where the background folding finds the database (the store sets it; tests leave it unset). */
export function compactIn(open: (() => Promise<KvDb | null>) | null): void {
  compactionDb = open;
}

function compactSoon(uid: string, game: string) {
  if (!compactionDb) return;
  const key = heldKey(uid, game);
  const waiting = pendingCompactions.get(key);
  if (waiting) clearTimeout(waiting);
  pendingCompactions.set(
    key,
    setTimeout(() => {
      pendingCompactions.delete(key);
      void compactionDb?.().then((db) => db && compactMoves(db, uid, game).catch(() => undefined));
    }, COMPACT_AFTER_MS),
  );
}

/** Folds the game's change records into its list, in one transaction. */
export async function compactMoves(db: KvDb, uid: string, game: string): Promise<void> {
  const tx = writeTx(db);
  const state = (await tx.store.get(keys.movesState(uid, game))) as MovesState | undefined;
  if (!state || state.next === 0) return tx.done;
  const tree = await keptTree(tx, uid, game);
  // The tab goes on holding the list it folded: the stored one is now the same.
  if (tree) hold(uid, game, { state: await putMoves(tx, uid, game, tree.nodes()), tree });
  await tx.done;
}
