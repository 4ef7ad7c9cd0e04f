// Writes carried out on the kept copy: the method and route name the kind, the chess core runs the
// same tree operation the server runs, and the changed answers and the queued write are stored in
// the one transaction that read them, so a closed tab never leaves one without the other.
import { ApiError } from '../apiError';
import type { TrainingRecord } from '../api/training';
import {
  addMove,
  annotateNode,
  copyGame,
  deleteNode,
  fenHash,
  mergePgn,
  promoteNode,
  replaceMove,
  truncateNode,
  truncateNodeBefore,
  TreeOperationError,
  type CollectionRecord,
  type CreatedFlag,
  type CreatedNode,
  type GameRecord,
  type NodeRecord,
} from '../chess';
import { t } from '../i18n';
import { jsonObject } from '../jsonBody';
import { kvLastKey, type KvWriteTx } from './db';
import { keys, nextSequence, temporaryId } from './keys';
import { issue, keptTree, putMoves, writeChanges } from './keptMoves';
import { changesBetween, KeptTree, regionOf, type TreeChanges } from './keptTree';
import { rowOf, type KeptRow } from './listQuery';
import { readRecord } from './records';
import { applyTrainingWrite, type TrainingWrite } from './trainingRecords';

export type Kind =
  | 'attempt'
  | 'line'
  | 'excluded'
  | 'session'
  | 'annotate'
  | 'addMove'
  | 'deleteNode'
  | 'promote'
  | 'truncate'
  | 'truncateBefore'
  | 'replace'
  | 'mergePgn'
  | 'copyTo'
  | 'duplicate'
  | 'bulkCopy'
  | 'bulkMove';

export interface WriteRoute {
  kind: Kind;
  game?: string;
  node?: string;
  collection?: string;
  field?: 'sessionState' | 'learnState';
}

const ID = '(-?\\d+)';
const ROUTES: [string, RegExp, (m: RegExpExecArray) => WriteRoute][] = [
  ['POST', re(`/training/games/${ID}/attempt`), (m) => ({ kind: 'attempt', game: m[1] })],
  ['POST', re(`/training/games/${ID}/line`), (m) => ({ kind: 'line', game: m[1] })],
  ['PATCH', re(`/training/games/${ID}`), (m) => ({ kind: 'excluded', game: m[1] })],
  ['PUT', re(`/training/games/${ID}/session`), (m) => sessionRoute(m, 'sessionState')],
  ['PUT', re(`/training/games/${ID}/learn-session`), (m) => sessionRoute(m, 'learnState')],
  ['PATCH', re(`/games/${ID}/nodes/${ID}`), (m) => ({ kind: 'annotate', game: m[1], node: m[2] })],
  ['POST', re(`/games/${ID}/nodes`), (m) => ({ kind: 'addMove', game: m[1] })],
  ['DELETE', re(`/games/${ID}/nodes/${ID}`), (m) => ({ kind: 'deleteNode', game: m[1], node: m[2] })],
  ['POST', re(`/games/${ID}/nodes/${ID}/promote`), (m) => ({ kind: 'promote', game: m[1], node: m[2] })],
  ['POST', re(`/games/${ID}/nodes/${ID}/truncate`), (m) => ({ kind: 'truncate', game: m[1], node: m[2] })],
  [
    'POST',
    re(`/games/${ID}/nodes/${ID}/truncate-before`),
    (m) => ({ kind: 'truncateBefore', game: m[1], node: m[2] }),
  ],
  ['POST', re(`/games/${ID}/nodes/${ID}/replace`), (m) => ({ kind: 'replace', game: m[1], node: m[2] })],
  ['POST', re(`/games/${ID}/merge-pgn`), (m) => ({ kind: 'mergePgn', game: m[1] })],
  ['POST', re(`/games/${ID}/copy-to/(\\d+)`), (m) => ({ kind: 'copyTo', game: m[1], collection: m[2] })],
  ['POST', re(`/games/${ID}/duplicate`), (m) => ({ kind: 'duplicate', game: m[1] })],
  ['POST', re(`/collections/(\\d+)/bulk-copy`), (m) => ({ kind: 'bulkCopy', collection: m[1] })],
  ['POST', re(`/collections/(\\d+)/bulk-move`), (m) => ({ kind: 'bulkMove', collection: m[1] })],
];

function re(route: string): RegExp {
  return new RegExp(`^${route}/*(?:\\?.*)?$`);
}
function sessionRoute(m: RegExpExecArray, field: 'sessionState' | 'learnState'): WriteRoute {
  return { kind: 'session', game: m[1], field };
}

/** The kind of a write, or null for one the offline copy cannot carry out. */
export function writeRoute(method: string, path: string): WriteRoute | null {
  for (const [verb, pattern, make] of ROUTES) {
    if (verb !== method) continue;
    const m = pattern.exec(path);
    if (m) return make(m);
  }
  return null;
}

export const readOnlyError = () => new ApiError(0, t('offline.readOnly'), 'offline_readonly');

/** A queued write, as kept under its queue key. */
export interface QueuedWrite {
  method: string;
  path: string;
  body?: string;
  /** Sent as X-Client-Edit-Id, so a repeated send is applied once. */
  editId: string;
  tempId?: string;
  tempGameId?: string;
  created?: CreatedNode[];
  /** The server refused it: kept, with the user's version, until the user chooses. */
  refused?: { status: number; code?: string; message: string; at: string };
  /** Not sent: it needs a temporary id that a refused write never turned into a server id. */
  heldBy?: string;
}

interface Step {
  tx: KvWriteTx;
  uid: string;
  now: number;
  editId: () => string;
  /** The last queue key, asked for as the transaction starts: each request waits a round trip to
   * the browser's store, so the reads an edit needs go out together. */
  lastQueued: Promise<string | undefined>;
}

async function queueWrite(
  s: Step,
  entry: Omit<QueuedWrite, 'editId'> & { editId?: string },
): Promise<string> {
  const last = await s.lastQueued;
  const key = keys.queue(s.uid, nextSequence(last, s.now));
  s.lastQueued = Promise.resolve(key);
  issue(s.tx.store.put({ ...entry, editId: entry.editId ?? s.editId() }, key));
  return key;
}

const getKept = <T>(s: Step, path: string): Promise<T | undefined> => {
  const key = keys.answer(s.uid, path);
  return readRecord<T>(key, () => s.tx.store.get(key));
};
const putKept = (s: Step, path: string, value: unknown) => s.tx.store.put(value, keys.answer(s.uid, path));

function parseBody(body: string | undefined): Record<string, unknown> {
  const parsed = jsonObject(body);
  if (!parsed) throw new ApiError(400, 'JSON invàlid', 'invalid_json');
  return parsed;
}

// Tree failures as the server words them (the offline texts stay Catalan in every language).
function treeError(e: unknown, illegalAs400 = false): unknown {
  if (!(e instanceof TreeOperationError)) return e;
  if (e.code === 'node_not_found') return new ApiError(404, 'Node no trobat', e.code);
  if (illegalAs400) return new ApiError(400, 'Jugada il·legal', e.code);
  return new ApiError(400, e.message, e.code);
}

function withHashes(nodes: NodeRecord[]): NodeRecord[] {
  return nodes.map((n) => (n.fenHash ? n : { ...n, fenHash: safeHash(n.fen) }));
}
function safeHash(fen: string): string {
  try {
    return fenHash(fen);
  } catch {
    return '';
  }
}

interface GameData {
  detail: GameRecord;
  moves: NodeRecord[];
}

async function keptGame(s: Step, game: string, needDetail: boolean) {
  const [tree, detail] = await Promise.all([
    keptTree(s.tx, s.uid, game),
    getKept<GameRecord>(s, `/games/${game}`),
  ]);
  if (!tree || (needDetail && !detail)) throw readOnlyError();
  return { tree, detail };
}

/**
 * Runs a tree operation on the records it needs (the whole list when `region` is null), follows its
 * answer in the kept tree and stores only what changed. Gives the answer without its nodes, and the
 * changes the game page follows.
 */
async function editInPlace<R extends { nodes: NodeRecord[] }>(
  s: Step,
  game: string,
  tree: KeptTree,
  region: NodeRecord[] | null,
  run: (nodes: NodeRecord[]) => R,
  changed: (result: R) => boolean,
): Promise<{ result: Omit<R, 'nodes'>; changes: TreeChanges; stored: boolean }> {
  const input = region ? tree.inOrder(region) : tree.nodes();
  const { nodes, ...result } = run(input);
  if (!changed({ nodes, ...result } as R)) return { result, changes: NO_CHANGES, stored: false };
  const changes = changesBetween(input, nodes);
  tree.apply(changes);
  await writeChanges(s.tx, s.uid, game, tree, changes);
  return { result, changes, stored: true };
}

const NO_CHANGES: TreeChanges = { added: [], changed: [], removed: [] };

// An edit that rewrites the tree as a whole (a trim before a move, a replaced move's line, a merge):
// the new list replaces the kept one.
async function rewriteTree(s: Step, game: string, before: NodeRecord[], after: NodeRecord[]) {
  const nodes = withHashes(after);
  await putMoves(s.tx, s.uid, game, nodes);
  return changesBetween(before, nodes);
}

export interface Applied {
  answer: unknown;
  /** Games whose kept answers changed (screens read them again). */
  games: string[];
  /** Queue keys written. */
  queued: string[];
}

/**
 * Carries out a write on the kept copy inside `tx`, queuing it when it changed something. Throws an
 * ApiError (nothing stored: the caller aborts the transaction) when it cannot.
 */
export async function applyWrite(
  tx: KvWriteTx,
  uid: string,
  route: WriteRoute,
  method: string,
  path: string,
  rawBody: string | undefined,
  options: { now: number; editId: () => string; givenEditId?: string },
): Promise<Applied> {
  const lastQueued = kvLastKey(tx, keys.queuePrefix(uid));
  lastQueued.catch(() => undefined); // awaited when the edit queues; a failure aborts the transaction
  const s: Step = { tx, uid, now: options.now, editId: options.editId, lastQueued };
  const body = parseBody(rawBody);
  const queued: string[] = [];
  const queue = async (
    extra: Partial<QueuedWrite> = {},
    write: { method: string; path: string; body?: string } = { method, path, body: rawBody },
  ) => {
    queued.push(await queueWrite(s, { ...write, ...extra, editId: options.givenEditId }));
  };
  const game = route.game ?? '';
  const done = (answer: unknown, games: string[] = [game]): Applied => ({ answer, games, queued });

  switch (route.kind) {
    case 'addMove': {
      const { tree, detail } = await keptGame(s, game, false);
      const tempId = temporaryId(s.now);
      const parentId = typeof body.parentId === 'string' ? body.parentId : null;
      let node!: NodeRecord & CreatedFlag;
      let edit;
      try {
        edit = await editInPlace(
          s,
          game,
          tree,
          regionOf(tree, 'addMove', parentId),
          (nodes) => {
            const added = addMove(nodes, detail?.startingFen ?? null, body as never, tempId);
            if (!added.node.created) {
              node = added.node;
              return added;
            }
            const fenHashOf = (n: NodeRecord) => n.fenHash || safeHash(n.fen);
            node = { ...added.node, fenHash: fenHashOf(added.node) };
            return {
              nodes: added.nodes.map((n) => (n.id === tempId ? { ...n, fenHash: fenHashOf(n) } : n)),
            };
          },
          () => node.created,
        );
      } catch (e) {
        throw treeError(e, true);
      }
      if (!edit.stored) return done({ ...node, changes: NO_CHANGES }, []);
      await queue({ tempId: node.id });
      return done({ ...node, changes: edit.changes });
    }
    case 'truncate':
    case 'deleteNode':
    case 'promote': {
      const { tree } = await keptGame(s, game, false);
      const run = { truncate: truncateNode, deleteNode, promote: promoteNode }[route.kind];
      const kind = route.kind;
      let edit;
      try {
        edit = await editInPlace(
          s,
          game,
          tree,
          regionOf(tree, kind, route.node!),
          (nodes) =>
            run(nodes, route.node!) as ReturnType<typeof run> & { deleted?: number; alreadyMain?: true },
          (result) =>
            kind === 'truncate' ? (result.deleted ?? 0) > 0 : kind === 'promote' ? !result.alreadyMain : true,
        );
      } catch (e) {
        throw treeError(e);
      }
      const { changes } = edit;
      if (!edit.stored)
        return done(
          kind === 'promote' ? { ok: true, alreadyMain: true, changes } : { ...edit.result, changes },
          [],
        );
      await queue();
      return done(kind === 'promote' ? { ok: true, changes } : { ...edit.result, changes });
    }
    case 'truncateBefore': {
      const { tree, detail } = await keptGame(s, game, false);
      const moves = tree.nodes();
      let result;
      try {
        result = truncateNodeBefore(moves, route.node!);
      } catch (e) {
        throw treeError(e);
      }
      const { nodes, ...answer } = result;
      if (result.deleted <= 0) return done({ ...answer, changes: NO_CHANGES }, []);
      const changes = await rewriteTree(s, game, moves, nodes);
      if (detail && result.startingFen)
        await putKept(s, `/games/${game}`, { ...detail, startingFen: result.startingFen });
      await queue();
      return done({ ...answer, changes: { ...changes, startingFen: result.startingFen } });
    }
    case 'replace': {
      const { tree, detail } = await keptGame(s, game, false);
      const moves = tree.nodes();
      let result;
      try {
        result = replaceMove(moves, detail?.startingFen ?? null, route.node!, body as never);
      } catch (e) {
        throw treeError(e, true);
      }
      const { nodes, ...answer } = result;
      if (result.unchanged) return done({ ...answer, changes: NO_CHANGES }, []);
      const changes = await rewriteTree(s, game, moves, nodes);
      await queue();
      return done({ ...answer, changes });
    }
    case 'mergePgn': {
      const { tree, detail } = await keptGame(s, game, false);
      if (typeof body.pgn !== 'string') throw new ApiError(400, 'PGN buit', 'invalid_pgn');
      const moves = tree.nodes();
      let result;
      try {
        const anchor = typeof body.anchorNodeId === 'string' ? body.anchorNodeId : null;
        result = mergePgn(moves, detail?.startingFen ?? null, body.pgn, () => temporaryId(s.now), anchor);
      } catch (e) {
        throw treeError(e);
      }
      const changes = await rewriteTree(s, game, moves, result.nodes);
      if (detail && (result.startingFen || (result.startingComment && !detail.startingComment))) {
        const next = { ...detail };
        if (result.startingFen) next.startingFen = result.startingFen;
        if (result.startingComment && !detail.startingComment) next.startingComment = result.startingComment;
        await putKept(s, `/games/${game}`, next);
      }
      await queue({ created: result.createdNodes });
      return done({
        created: result.created,
        updated: result.updated,
        matched: result.matched,
        changes,
      });
    }
    case 'annotate': {
      const tree = await keptTree(s.tx, s.uid, game);
      let changes: TreeChanges | null = null;
      if (tree) {
        try {
          const edit = await editInPlace(
            s,
            game,
            tree,
            regionOf(tree, 'annotate', route.node!),
            (nodes) => annotateNode(nodes, route.node!, body),
            () => true,
          );
          changes = edit.changes;
        } catch (e) {
          throw treeError(e);
        }
      }
      await queue();
      return done(changes ? { id: route.node, changes } : { id: route.node });
    }
    case 'line':
      await queue();
      return done({ ok: true }, []);
    case 'attempt':
    case 'excluded':
    case 'session': {
      const write: TrainingWrite =
        route.kind === 'session'
          ? { kind: 'session', field: route.field!, body }
          : { kind: route.kind, body };
      const trainingPath = `/training/games/${game}`;
      const record = applyTrainingWrite(
        await getKept<TrainingRecord | null>(s, trainingPath),
        game,
        write,
        new Date(s.now),
      );
      await putKept(s, trainingPath, record);
      await queue();
      return done(record);
    }
    case 'copyTo':
    case 'duplicate': {
      const { tree, detail } = await keptGame(s, game, true);
      const moves = tree.nodes();
      const target = route.kind === 'copyTo' ? route.collection! : detail!.databaseId;
      if (!target) throw readOnlyError();
      const event =
        route.kind === 'duplicate' ? (detail!.event ? `${detail!.event} (còpia)` : '(còpia)') : undefined;
      const copy = await copyKept(s, { detail: detail!, moves }, String(target), event);
      await queue({ tempGameId: copy.id, created: copy.created });
      return route.kind === 'copyTo'
        ? done({ gameId: copy.id, targetId: target, targetName: copy.targetName, already: false }, [copy.id])
        : done({ gameId: copy.id }, [copy.id]);
    }
    case 'bulkCopy':
    case 'bulkMove':
      return bulk(s, route, body, queue, done);
  }
}

interface Copied {
  id: string;
  created: CreatedNode[];
  targetName: string | null;
}

// A copy of a kept game under a new temporary id, shown at the top of the target's kept list.
async function copyKept(s: Step, source: GameData, target: string, event?: string): Promise<Copied> {
  const collections = (await getKept<CollectionRecord[]>(s, '/collections')) ?? [];
  const targetRecord = Array.isArray(collections)
    ? collections.find((c) => String(c.id) === target)
    : undefined;
  const id = temporaryId(s.now);
  const copied = copyGame(source.detail, source.moves, id, target, () => temporaryId(s.now), {
    targetCollection: targetRecord,
    event,
  });
  await putKept(s, `/games/${id}`, copied.game);
  await putMoves(s.tx, s.uid, id, withHashes(copied.nodes));
  await putKept(s, `/training/games/${id}`, null);

  const sourceCollection = String(source.detail.databaseId ?? '');
  const sourceRows = (await s.tx.store.get(keys.list(s.uid, sourceCollection))) as KeptRow[] | undefined;
  const base = sourceRows?.find((r) => String(r.id) === String(source.detail.id)) ?? rowOf(source.detail);
  const row: KeptRow = { ...base, id, databaseId: target, snapshot: null, deletedAt: null };
  if (event !== undefined) row.event = event;
  const targetRows = ((await s.tx.store.get(keys.list(s.uid, target))) as KeptRow[] | undefined) ?? [];
  await s.tx.store.put([row, ...targetRows], keys.list(s.uid, target));

  const index = ((await s.tx.store.get(keys.index(s.uid))) as IndexEntry[] | undefined) ?? [];
  const holder = index.find((e) => e.id === target) ?? index.find((e) => e.id === sourceCollection);
  if (holder) {
    holder.gameIds = [id, ...holder.gameIds];
    holder.games = holder.gameIds.length;
    await s.tx.store.put(index, keys.index(s.uid));
  }
  return { id, created: copied.created, targetName: targetRecord?.name ?? null };
}

export interface IndexEntry {
  id: string;
  name: string;
  games: number;
  downloadedAt: string;
  gameIds: string[];
}

async function bulk(
  s: Step,
  route: WriteRoute,
  body: Record<string, unknown>,
  queue: (
    extra?: Partial<QueuedWrite>,
    write?: { method: string; path: string; body?: string },
  ) => Promise<void>,
  done: (answer: unknown, games?: string[]) => Applied,
): Promise<Applied> {
  const target = body.targetId === undefined || body.targetId === null ? '' : String(body.targetId);
  const ids = Array.isArray(body.gameIds) ? body.gameIds.map(String) : null;
  if (!target || !/^\d+$/.test(target) || !ids) throw readOnlyError();
  const collections = (await getKept<CollectionRecord[]>(s, '/collections')) ?? [];
  const targetRecord = Array.isArray(collections)
    ? collections.find((c) => String(c.id) === target)
    : undefined;
  const answer = {
    targetId: target,
    targetName: targetRecord?.name ?? null,
    created: false,
    targetIsReference: !!targetRecord?.isReference,
  };
  const games: string[] = [];
  if (route.kind === 'bulkCopy') {
    for (const id of ids) {
      const detail = await getKept<GameRecord>(s, `/games/${id}`);
      const tree = await keptTree(s.tx, s.uid, id);
      if (!detail || !tree) continue;
      const copy = await copyKept(s, { detail, moves: tree.nodes() }, target);
      await queue(
        { tempGameId: copy.id, created: copy.created },
        { method: 'POST', path: `/games/${id}/copy-to/${target}` },
      );
      games.push(copy.id);
    }
    return done({ copied: games.length, ...answer }, games);
  }
  const index = ((await s.tx.store.get(keys.index(s.uid))) as IndexEntry[] | undefined) ?? [];
  const targetRows = ((await s.tx.store.get(keys.list(s.uid, target))) as KeptRow[] | undefined) ?? [];
  const lists = new Map<string, KeptRow[]>();
  for (const id of ids) {
    const detail = await getKept<GameRecord>(s, `/games/${id}`);
    if (!detail) continue;
    const from = String(detail.databaseId ?? route.collection);
    const moved: GameRecord = { ...detail, databaseId: target };
    if (targetRecord) {
      for (const f of [
        'role',
        'isRepertoireWhite',
        'isRepertoireBlack',
        'isReference',
        'isMyGames',
        'isModel',
        'historyYear',
      ] as const)
        moved[f] = targetRecord[f] as never;
      moved.databaseName = targetRecord.name ?? null;
      moved.databaseShortName = targetRecord.shortName ?? null;
    }
    await putKept(s, `/games/${id}`, moved);
    if (from !== target) {
      const rows =
        lists.get(from) ?? ((await s.tx.store.get(keys.list(s.uid, from))) as KeptRow[] | undefined) ?? [];
      const row = rows.find((r) => String(r.id) === id) ?? rowOf(detail);
      lists.set(
        from,
        rows.filter((r) => String(r.id) !== id),
      );
      targetRows.unshift({ ...row, databaseId: target });
      for (const entry of index) {
        if (entry.id === from) entry.gameIds = entry.gameIds.filter((g) => g !== id);
        if (entry.id === target && !entry.gameIds.includes(id)) entry.gameIds = [id, ...entry.gameIds];
        entry.games = entry.gameIds.length;
      }
    }
    games.push(id);
  }
  for (const [from, rows] of lists) await s.tx.store.put(rows, keys.list(s.uid, from));
  await s.tx.store.put(targetRows, keys.list(s.uid, target));
  await s.tx.store.put(index, keys.index(s.uid));
  if (games.length) await queue();
  return done({ moved: games.length, ...answer }, games);
}
