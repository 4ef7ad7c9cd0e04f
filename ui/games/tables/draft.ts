// The board's draft in the tab's session storage: one per tab, tied to the entry position. A stored
// draft is trusted only after it is checked; one that fails is ignored, never a crash.
import { Chess, validateFen, type NodeRecord } from '../../core/chess';
import { readJson, removeKey, writeKey } from '../../core/storage';
import { emptyState, hasContent, META_KEYS, type Meta, type TablesState } from './boardState';

export const DRAFT_KEY = 'vkTablesDraft';

/** A node of a version 1 draft, empty members possibly left out. */
export type StoredNode = Partial<NodeRecord> & Pick<NodeRecord, 'id' | 'fen' | 'moveSan'>;

/** The draft as the board reads it, every node whole (as version 1 drafts were also stored). */
export interface TablesDraft {
  v: 1;
  entryFen: string;
  rootFen: string;
  nodes: StoredNode[];
  currentId?: string | null;
  flipped?: boolean;
  white?: string;
  black?: string;
  event?: string;
  meta?: Meta;
  /** The stored game the tree was loaded from. */
  gameId?: string;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;

/** The stored draft when it has its shape and its positions load; otherwise null. */
export function validDraft(raw: unknown): TablesDraft | null {
  if (isObject(raw) && raw.v === 2) return fromStored(raw);
  if (!isObject(raw) || raw.v !== 1) return null;
  if (typeof raw.entryFen !== 'string' || typeof raw.rootFen !== 'string' || !Array.isArray(raw.nodes))
    return null;
  const ids = new Set<string>();
  for (const n of raw.nodes as unknown[]) {
    if (
      !isObject(n) ||
      typeof n.id !== 'string' ||
      typeof n.fen !== 'string' ||
      typeof n.moveSan !== 'string'
    )
      return null;
    ids.add(n.id);
  }
  for (const n of raw.nodes as Record<string, unknown>[])
    if (n.parentId !== null && n.parentId !== undefined && !ids.has(n.parentId as string)) return null;
  const current = raw.currentId;
  if (current !== undefined && current !== null && !ids.has(current as string)) return null;
  // Positions the rules cannot load would break the board later: the draft is not used at all.
  if (!validateFen(raw.rootFen).ok) return null;
  for (const n of raw.nodes as { fen: string }[]) if (!validateFen(n.fen).ok) return null;
  return raw as unknown as TablesDraft;
}

export const readDraft = (): TablesDraft | null => validDraft(readJson(DRAFT_KEY, 'session'));

const text = (v: unknown) => (typeof v === 'string' ? v : '');

function cleanMeta(meta: unknown): Meta {
  const out: Meta = {};
  if (!isObject(meta)) return out;
  for (const key of META_KEYS) {
    const v = meta[key];
    if (typeof v === 'string' || typeof v === 'number') out[key] = v;
  }
  return out;
}

// A node's annotation members, kept only when they say something. Everything else a node holds (its
// position, SAN, UCI, number and side) follows from its parent and its move: the draft leaves it out
// and reading plays the moves again, so a long analysis is written in a fifth of the text.
const NOTE_MEMBERS = [
  'nag',
  'nag2',
  'commentBefore',
  'commentAfter',
  'cbAnnotations',
  'boardAnnotations',
  'tags',
  'fenHash',
] as const;
type NoteMember = (typeof NOTE_MEMBERS)[number];
type Notes = Partial<Pick<NodeRecord, NoteMember>>;

const EMPTY_NOTES = {
  nag: null,
  nag2: null,
  commentBefore: null,
  commentAfter: null,
  cbAnnotations: null,
  boardAnnotations: null,
  tags: [],
  fenHash: '',
} satisfies Required<Notes>;

const saysSomething = (v: unknown) =>
  v !== null && v !== undefined && v !== '' && !(Array.isArray(v) && v.length === 0);

/** One stored move: id, parent, the move played (UCI from its squares, or SAN for a node without
 * them and for a null move), its place among its siblings, whether it is on the main line, and its annotations. */
export type StoredMove = [
  id: string,
  parentId: string | null,
  move: string,
  orderIndex: number,
  mainLine: 0 | 1,
  notes?: Notes,
];

/** The draft as stored: `v` 2 keeps moves, not positions. Version 1 (every node whole) still reads. */
export interface StoredDraft extends Omit<TablesDraft, 'v' | 'nodes'> {
  v: 2;
  moves: StoredMove[];
}

const UCI = /^([a-h][1-8])([a-h][1-8])([qrbn]?)$/;
const NULL_UCI = '0000';

function storedMove(n: NodeRecord): StoredMove {
  const notes: Notes = {};
  for (const key of NOTE_MEMBERS) if (saysSomething(n[key])) (notes as Record<string, unknown>)[key] = n[key];
  // A null move ("--", UCI 0000) has no squares to name it by: its SAN is kept instead.
  const squares = n.fromSquare && n.toSquare && n.moveUci !== NULL_UCI;
  const move = squares ? `${n.fromSquare}${n.toSquare}${n.promotion ?? ''}` : n.moveSan;
  const entry: StoredMove = [n.id, n.parentId, move, n.orderIndex, n.isMainLine ? 1 : 0];
  if (Object.keys(notes).length) entry.push(notes);
  return entry;
}

function readNotes(raw: unknown): Notes | null {
  if (raw === undefined) return {};
  if (!isObject(raw)) return null;
  const out: Record<string, unknown> = {};
  for (const key of NOTE_MEMBERS) {
    const v = raw[key];
    if (v === undefined || v === null) continue;
    const fits =
      key === 'nag' || key === 'nag2'
        ? typeof v === 'number'
        : key === 'commentBefore' || key === 'commentAfter' || key === 'fenHash'
          ? typeof v === 'string'
          : key === 'tags'
            ? Array.isArray(v)
            : isObject(v);
    if (!fits) return null;
    out[key] = v;
  }
  return out as Notes;
}

/** The nodes of stored moves, played again by the chess core; null when an entry is malformed, an
 * id repeats, a parent is missing, the parents loop, or a move is not legal. */
function replayMoves(rootFen: string, moves: unknown[]): NodeRecord[] | null {
  const entries = new Map<
    string,
    { parentId: string | null; move: string; order: number; main: boolean; notes: Notes }
  >();
  for (const raw of moves) {
    if (!Array.isArray(raw)) return null;
    const [id, parentId, move, order, main, rawNotes] = raw as unknown[];
    const notes = readNotes(rawNotes);
    if (
      typeof id !== 'string' ||
      entries.has(id) ||
      (parentId !== null && typeof parentId !== 'string') ||
      typeof move !== 'string' ||
      !Number.isInteger(order) ||
      (order as number) < 0 ||
      (main !== 0 && main !== 1) ||
      !notes
    )
      return null;
    entries.set(id, { parentId, move, order: order as number, main: main === 1, notes });
  }
  const children = new Map<string | null, string[]>();
  for (const [id, e] of entries) {
    if (e.parentId !== null && !entries.has(e.parentId)) return null;
    const list = children.get(e.parentId);
    if (list) list.push(id);
    else children.set(e.parentId, [id]);
  }
  // Played depth first from the start on one position, each move taken back after its subtree; a
  // move that is not legal fails the draft, and nodes never reached (parents in a loop) do too.
  const nodes = new Map<string, NodeRecord>();
  const chess = new Chess(rootFen);
  const stack: { id: string; back: boolean }[] = (children.get(null) ?? []).map((id) => ({
    id,
    back: false,
  }));
  try {
    for (let step = stack.pop(); step; step = stack.pop()) {
      if (step.back) {
        chess.undo();
        continue;
      }
      const e = entries.get(step.id)!;
      const moveNumber = chess.moveNumber();
      const squares = UCI.exec(e.move);
      const played = squares
        ? chess.move({ from: squares[1]!, to: squares[2]!, ...(squares[3] ? { promotion: squares[3] } : {}) })
        : chess.move(e.move);
      nodes.set(step.id, {
        ...EMPTY_NOTES,
        ...e.notes,
        id: step.id,
        parentId: e.parentId,
        fen: played.after,
        moveSan: played.san,
        moveUci: played.lan,
        moveNumber,
        isWhiteMove: played.color === 'w',
        isMainLine: e.main,
        orderIndex: e.order,
        ...(squares ? { fromSquare: played.from, toSquare: played.to } : {}),
        ...(played.promotion ? { promotion: played.promotion } : {}),
      });
      stack.push({ id: step.id, back: true });
      for (const child of children.get(step.id) ?? []) stack.push({ id: child, back: false });
    }
  } catch {
    return null;
  } finally {
    chess.dispose();
  }
  if (nodes.size !== entries.size) return null;
  return [...entries.keys()].map((id) => nodes.get(id)!);
}

function fromStored(raw: Record<string, unknown>): TablesDraft | null {
  if (typeof raw.entryFen !== 'string' || typeof raw.rootFen !== 'string' || !Array.isArray(raw.moves))
    return null;
  if (!validateFen(raw.rootFen).ok) return null;
  const nodes = replayMoves(raw.rootFen, raw.moves as unknown[]);
  if (!nodes) return null;
  const current = raw.currentId;
  if (current !== undefined && current !== null && !nodes.some((n) => n.id === current)) return null;
  const draft: TablesDraft = { v: 1, entryFen: raw.entryFen, rootFen: raw.rootFen, nodes };
  for (const key of ['currentId', 'flipped', 'white', 'black', 'event', 'meta'] as const)
    if (key in raw) (draft as unknown as Record<string, unknown>)[key] = raw[key];
  if (typeof raw.gameId === 'string' && /^\d+$/.test(raw.gameId)) draft.gameId = raw.gameId;
  return draft;
}

const nodeFromDraft = (n: StoredNode): NodeRecord =>
  ({
    ...EMPTY_NOTES,
    ...n,
    parentId: n.parentId ?? null,
    tags: Array.isArray(n.tags) ? n.tags : [],
  }) as NodeRecord;

export function stateFromDraft(d: TablesDraft, flippedByDefault: boolean): TablesState {
  return {
    ...emptyState(d.entryFen, typeof d.flipped === 'boolean' ? d.flipped : flippedByDefault),
    startFen: d.rootFen,
    nodes: d.nodes.map(nodeFromDraft),
    currentId: d.currentId ?? null,
    white: text(d.white),
    black: text(d.black),
    event: text(d.event),
    meta: cleanMeta(d.meta),
    ...(d.gameId ? { gameId: d.gameId } : {}),
  };
}

export const draftOf = (s: TablesState): StoredDraft => ({
  v: 2,
  entryFen: s.entryFen,
  rootFen: s.startFen,
  moves: s.nodes.map(storedMove),
  currentId: s.currentId,
  flipped: s.flipped,
  white: s.white,
  black: s.black,
  event: s.event,
  meta: s.meta,
  ...(s.gameId ? { gameId: s.gameId } : {}),
});

/** Keeps the board; an empty board removes the stored draft only when that draft is its own. */
export function writeDraft(s: TablesState): void {
  if (hasContent(s)) return void writeKey(DRAFT_KEY, JSON.stringify(draftOf(s)), 'session');
  // Only the entry position is compared: a stored draft of this one goes whether it reads or not.
  const stored = readJson(DRAFT_KEY, 'session');
  if (isObject(stored) && stored.entryFen === s.entryFen) removeKey(DRAFT_KEY, 'session');
}

export const removeDraft = () => removeKey(DRAFT_KEY, 'session');

/**
 * What the board opens with at an entry position: the tab's draft for it, or an empty board. A draft
 * with content for another entry position is never overwritten silently: the user is asked first.
 */
export type Opening =
  | { kind: 'restore'; state: TablesState }
  | { kind: 'empty'; state: TablesState }
  | { kind: 'ask'; state: TablesState; earlier: TablesDraft };

export function openingFor(entryFen: string, flipped: boolean, draft: TablesDraft | null): Opening {
  const empty = emptyState(entryFen, flipped);
  if (!draft || !hasContent(stateFromDraft(draft, flipped))) return { kind: 'empty', state: empty };
  if (draft.entryFen === entryFen) return { kind: 'restore', state: stateFromDraft(draft, flipped) };
  return { kind: 'ask', state: empty, earlier: draft };
}
