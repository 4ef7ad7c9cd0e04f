// Relayed live games edited in the window. Their moves keep arriving from the broadcast; the user's
// variations, comments and symbols never reach a server: every write for a `live:` game is answered
// here with the chess core's tree operations, kept in the window's session storage, and merged into
// each new state of the broadcast (the merge rules live in the core: chess/src/live_merge.cpp).
//
// This module is also the live store: the record and the moves shown for each live game, which the
// game page reads instead of asking a server.
import { ApiError } from './apiError';
import {
  addMove,
  annotateNode,
  chessCoreReady,
  deleteNode,
  liveFieldsChanged,
  liveFieldsOf,
  livePathKeys,
  mergeLive,
  mergePgn,
  truncateNode,
  TreeOperationError,
  type AnnotatePatch,
  type GameRecord,
  type LiveEdited,
  type LiveField,
  type NodeRecord,
  type PromotionPiece,
} from './chess';
import { t } from './i18n';
import { jsonObject } from './jsonBody';
import { queryKeys } from './queries';
import { queryClient } from './queryClient';
import { setLiveAnswerer } from './request';
import { readJson, writeKey } from './storage';

export const LIVE_LOCKED_EVENT = 'vk:live-locked';
export const OFFLINE_IDS_EVENT = 'vk:offline-ids';
const STORAGE_PREFIX = 'vkLiveEdits:';
const ALL_FIELDS: LiveField[] = [
  'nag',
  'nag2',
  'commentBefore',
  'commentAfter',
  'boardAnnotations',
  'cbAnnotations',
];

interface LiveBuffer {
  nodes: NodeRecord[];
  edited: LiveEdited;
  seq: number;
  /** Present only once the user changed the game's starting comment. */
  startingComment?: string | null;
}

interface LiveGame {
  game: GameRecord | null;
  nodes: NodeRecord[];
}

const buffers = new Map<string, LiveBuffer>();
const shown = new Map<string, LiveGame>();
const listeners = new Map<string, Set<() => void>>();
// One counter for every buffer of the window, so that no two of the user's nodes share an id.
let sharedSeq = 0;

export const isUserNodeId = (id: string): boolean => id.startsWith('u');

// --- the live store -------------------------------------------------------------------------------

export function liveGame(gameId: string): LiveGame | undefined {
  return shown.get(gameId);
}

export function subscribeLiveGame(gameId: string, listener: () => void): () => void {
  let set = listeners.get(gameId);
  if (!set) listeners.set(gameId, (set = new Set()));
  set.add(listener);
  return () => void set.delete(listener);
}

// The game page reads a live game through the usual game queries: they are filled from here.
function show(gameId: string, change: Partial<LiveGame>) {
  const before = shown.get(gameId) ?? { game: null, nodes: [] };
  const now = { ...before, ...change };
  shown.set(gameId, now);
  if (now.game) queryClient.setQueryData(queryKeys.game.one(gameId), now.game);
  queryClient.setQueryData(queryKeys.game.moves(gameId), now.nodes);
  listeners.get(gameId)?.forEach((fn) => fn());
}

/** A live game's record and moves as the game page's reads answer them: from the window, never a server. */
export function readLiveGame(gameId: string): LiveGame {
  const game = shown.get(gameId);
  if (!game?.game) throw new ApiError(404, t('directe.gameMissing'), 'board_not_found');
  return game;
}

/** A new state of a live game from its feed: the record (with the user's starting comment) and its
 * moves merged with the user's edits. */
export function receiveLiveGame(gameId: string, game: GameRecord, broadcastNodes: NodeRecord[]): void {
  const nodes = mergeLiveMoves(gameId, broadcastNodes);
  show(gameId, { game: liveDetail(gameId, game), nodes });
}

// --- the buffer -----------------------------------------------------------------------------------

// A stored buffer from before the fields were recorded lists the edited keys alone: all their fields
// counted as the user's.
function editedFrom(stored: unknown): LiveEdited {
  if (Array.isArray(stored)) {
    return Object.fromEntries(
      stored.filter((k) => typeof k === 'string').map((k: string) => [k, [...ALL_FIELDS]]),
    );
  }
  if (!stored || typeof stored !== 'object') return {};
  const out: LiveEdited = {};
  for (const [key, fields] of Object.entries(stored as Record<string, unknown>)) {
    if (Array.isArray(fields))
      out[key] = fields.filter((f): f is LiveField => ALL_FIELDS.includes(f as LiveField));
  }
  return out;
}

function storedBuffer(gameId: string): LiveBuffer | null {
  const raw = readJson<Partial<LiveBuffer> & { edited?: unknown }>(STORAGE_PREFIX + gameId, 'session');
  if (!raw || !Array.isArray(raw.nodes)) return null;
  const buffer: LiveBuffer = {
    nodes: raw.nodes,
    edited: editedFrom(raw.edited),
    seq: typeof raw.seq === 'number' && Number.isFinite(raw.seq) ? raw.seq : 0,
  };
  if ('startingComment' in raw) buffer.startingComment = raw.startingComment ?? null;
  return buffer;
}

function existingBuffer(gameId: string): LiveBuffer | null {
  let buffer = buffers.get(gameId) ?? null;
  if (!buffer) {
    buffer = storedBuffer(gameId);
    if (buffer) buffers.set(gameId, buffer);
  }
  return buffer;
}

function bufferOf(gameId: string): LiveBuffer {
  let buffer = existingBuffer(gameId);
  if (!buffer) {
    buffer = { nodes: shown.get(gameId)?.nodes ?? [], edited: {}, seq: 0 };
    buffers.set(gameId, buffer);
  }
  return buffer;
}

function userIds(buffer: LiveBuffer): () => string {
  return () => {
    const n = Math.max(buffer.seq, sharedSeq) + 1;
    buffer.seq = sharedSeq = n;
    return `u${n}`;
  };
}

function announceRenamed(renamed: Record<string, string>) {
  if (Object.keys(renamed).length === 0) return;
  window.dispatchEvent(new CustomEvent(OFFLINE_IDS_EVENT, { detail: renamed }));
}

const broadcastOf = (nodes: NodeRecord[]) => nodes.filter((n) => !isUserNodeId(n.id));

function keep(gameId: string, buffer: LiveBuffer, fresh: NodeRecord[]): NodeRecord[] {
  const merged = mergeLive(buffer.nodes, buffer.edited, fresh, userIds(buffer));
  buffer.nodes = merged.nodes;
  buffer.edited = merged.edited;
  writeKey(STORAGE_PREFIX + gameId, JSON.stringify(buffer), 'session');
  announceRenamed(merged.renamed);
  return merged.nodes;
}

/** The moves to show for a live game once fresh broadcast moves arrived. Needs the chess core. */
export function mergeLiveMoves(gameId: string, broadcastNodes: NodeRecord[]): NodeRecord[] {
  const buffer = existingBuffer(gameId);
  if (!buffer) {
    show(gameId, { nodes: broadcastNodes });
    return broadcastNodes;
  }
  const nodes = keep(gameId, buffer, broadcastNodes);
  show(gameId, { nodes });
  return nodes;
}

/** The game record with the user's starting comment over the broadcast's. */
export function liveDetail(gameId: string, game: GameRecord): GameRecord {
  const buffer = existingBuffer(gameId);
  return buffer && buffer.startingComment !== undefined
    ? { ...game, startingComment: buffer.startingComment }
    : game;
}

export function hasLiveEdits(gameId: string): boolean {
  const buffer = existingBuffer(gameId);
  if (!buffer) return false;
  return (
    buffer.startingComment !== undefined ||
    Object.values(buffer.edited).some((fields) => fields.length > 0) ||
    buffer.nodes.some((n) => isUserNodeId(n.id))
  );
}

// --- answering writes -----------------------------------------------------------------------------

function locked(): ApiError {
  window.dispatchEvent(new CustomEvent(LIVE_LOCKED_EVENT));
  return new ApiError(400, t('directe.liveNodeLocked'), 'live_locked');
}

function treeError(e: unknown): unknown {
  if (!(e instanceof TreeOperationError)) return e;
  if (e.code === 'illegal_move') return new ApiError(400, 'Jugada il·legal', e.code);
  if (e.code === 'node_not_found' || e.code === 'parent_not_found')
    return new ApiError(404, 'Node no trobat', e.code);
  return new ApiError(400, e.message, e.code);
}

function bodyOf(body: string | undefined): Record<string, unknown> {
  const parsed = jsonObject(body);
  if (!parsed) throw new ApiError(400, t('directe.invalidEdit'), 'invalid_body');
  return parsed;
}

const text = (v: unknown): string | null => (typeof v === 'string' ? v : null);

function keyOf(nodes: NodeRecord[], id: string): string {
  const i = nodes.findIndex((n) => n.id === id);
  return i < 0 ? '' : (livePathKeys(nodes)[i] ?? '');
}

function markEdited(buffer: LiveBuffer, key: string, fields: LiveField[]) {
  if (!key || fields.length === 0) return;
  const now = new Set([...(buffer.edited[key] ?? []), ...fields]);
  buffer.edited = { ...buffer.edited, [key]: ALL_FIELDS.filter((f) => now.has(f)) };
}

interface Write {
  gameId: string;
  buffer: LiveBuffer;
  body: Record<string, unknown>;
  nodeId: string;
}
type Handler = (write: Write) => unknown;

const startOf = (gameId: string) => shown.get(gameId)?.game?.startingFen ?? null;

const addNode: Handler = ({ gameId, buffer, body }) => {
  // An id is taken only when a node is made.
  const candidate = `u${Math.max(buffer.seq, sharedSeq) + 1}`;
  const request = {
    parentId: text(body.parentId),
    from: String(body.from ?? ''),
    to: String(body.to ?? ''),
    promotion: (text(body.promotion) ?? undefined) as PromotionPiece | undefined,
    duplicate: body.duplicate === true,
    asAnalysis: true,
  };
  const r = addMove(buffer.nodes, startOf(gameId), request, candidate);
  if (r.node.created) userIds(buffer)();
  buffer.nodes = r.nodes;
  return r.node;
};

const annotate: Handler = ({ buffer, body, nodeId }) => {
  const patch = body as AnnotatePatch;
  const r = annotateNode(buffer.nodes, nodeId, patch);
  if (!isUserNodeId(nodeId)) markEdited(buffer, keyOf(buffer.nodes, nodeId), liveFieldsOf(patch));
  buffer.nodes = r.nodes;
  return { id: r.id };
};

const remove: Handler = ({ buffer, nodeId }) => {
  if (!isUserNodeId(nodeId)) throw locked();
  const r = deleteNode(buffer.nodes, nodeId);
  buffer.nodes = r.nodes;
  return { ok: true, parentId: r.parentId };
};

const truncate: Handler = ({ buffer, nodeId }) => {
  if (buffer.nodes.some((n) => n.parentId === nodeId && !isUserNodeId(n.id))) throw locked();
  const r = truncateNode(buffer.nodes, nodeId);
  if (r.commentMoved && !isUserNodeId(nodeId))
    markEdited(buffer, keyOf(buffer.nodes, nodeId), ['commentAfter']);
  buffer.nodes = r.nodes;
  return { ok: true, deleted: r.deleted, comment: r.comment, commentMoved: r.commentMoved };
};

const mergeText: Handler = ({ gameId, buffer, body }) => {
  const before = new Map(buffer.nodes.map((n) => [n.id, n]));
  const anchor = body.anchorNodeId === undefined ? undefined : text(body.anchorNodeId);
  const r = mergePgn(buffer.nodes, startOf(gameId), String(body.pgn ?? ''), userIds(buffer), anchor);
  const keys = livePathKeys(r.nodes);
  r.nodes.forEach((n, i) => {
    const old = before.get(n.id);
    if (old && !isUserNodeId(n.id)) markEdited(buffer, keys[i] ?? '', liveFieldsChanged(old, n));
  });
  buffer.nodes = r.nodes;
  return { ok: true, created: r.created, updated: r.updated, matched: r.matched };
};

const setStartingComment: Handler = ({ gameId, buffer, body }) => {
  buffer.startingComment = text(body.startingComment) || null;
  const game = shown.get(gameId)?.game;
  if (game) show(gameId, { game: { ...game, startingComment: buffer.startingComment } });
  return { ok: true };
};

const NODE_ROUTES: Record<string, Handler> = {
  'PATCH ': annotate,
  'DELETE ': remove,
  'POST /truncate': truncate,
};

/** Answers a write for a `/games/live:…` path as the server would; a GET is left to the server. */
export async function liveAnswer(path: string, method: string, body?: string): Promise<unknown> {
  if (method === 'GET') return undefined;
  const match = /^\/games\/(live:[^/?]+)([^?]*)/.exec(path);
  if (!match) return undefined;
  const gameId = decodeURIComponent(match[1] ?? '');
  const route = match[2] ?? '';
  const input = bodyOf(body);
  await chessCoreReady();

  const buffer = bufferOf(gameId);
  let handle: Handler | undefined;
  let nodeId = '';
  const nodeRoute = /^\/nodes\/([^/]+)(\/[a-z-]+)?$/.exec(route);
  if (route === '/nodes' && method === 'POST') handle = addNode;
  else if (route === '/merge-pgn' && method === 'POST') handle = mergeText;
  else if (nodeRoute) {
    nodeId = decodeURIComponent(nodeRoute[1] ?? '');
    handle = NODE_ROUTES[`${method} ${nodeRoute[2] ?? ''}`];
  } else if (
    route === '' &&
    method === 'PATCH' &&
    Object.keys(input).length === 1 &&
    'startingComment' in input
  ) {
    handle = setStartingComment;
  }
  if (!handle) throw locked();

  const saved = { ...buffer, nodes: buffer.nodes, edited: buffer.edited };
  let answer: unknown;
  try {
    answer = handle({ gameId, buffer, body: input, nodeId });
  } catch (e) {
    Object.assign(buffer, saved); // a refusal changes nothing
    throw treeError(e);
  }
  const nodes = keep(gameId, buffer, broadcastOf(buffer.nodes));
  show(gameId, { nodes });
  return answer;
}

/** Hands the request layer every write for a live game. */
export function installLiveEdits(): void {
  setLiveAnswerer(liveAnswer);
}

/** For tests: forget every buffer and shown game of this window (storage is left alone). */
export function forgetLiveGamesForTests(): void {
  buffers.clear();
  shown.clear();
  listeners.clear();
  sharedSeq = 0;
}
