// The board's draft in the tab's session storage: one per tab, tied to the entry position. A stored
// draft is trusted only after it is checked; one that fails is ignored, never a crash.
import { validateFen, type NodeRecord } from '../../core/chess';
import { readJson, removeKey, writeKey } from '../../core/storage';
import { emptyState, hasContent, META_KEYS, type Meta, type TablesState } from './boardState';

export const DRAFT_KEY = 'vkTablesDraft';

/** A node as the draft keeps it: its empty members left out. */
export type StoredNode = Partial<NodeRecord> & Pick<NodeRecord, 'id' | 'fen' | 'moveSan'>;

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
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;

/** The stored draft when it has its shape and its positions load; otherwise null. */
export function validDraft(raw: unknown): TablesDraft | null {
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

// A node's members that say nothing when empty: the draft leaves them out (a long analysis is
// written in a third less), and reading puts them back.
const EMPTY_MEMBERS = {
  parentId: null,
  fenHash: '',
  nag: null,
  nag2: null,
  commentBefore: null,
  commentAfter: null,
  cbAnnotations: null,
  boardAnnotations: null,
} as const;

function storedNode(n: NodeRecord): StoredNode {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(n)) {
    if (value === null || value === undefined) continue;
    if (key === 'fenHash' && value === '') continue;
    if (key === 'tags' && Array.isArray(value) && value.length === 0) continue;
    out[key] = value;
  }
  return out as StoredNode;
}

const nodeFromDraft = (n: StoredNode): NodeRecord =>
  ({
    ...EMPTY_MEMBERS,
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
  };
}

export const draftOf = (s: TablesState): TablesDraft => ({
  v: 1,
  entryFen: s.entryFen,
  rootFen: s.startFen,
  nodes: s.nodes.map(storedNode),
  currentId: s.currentId,
  flipped: s.flipped,
  white: s.white,
  black: s.black,
  event: s.event,
  meta: s.meta,
});

/** Keeps the board; an empty board removes the stored draft only when that draft is its own. */
export function writeDraft(s: TablesState): void {
  if (hasContent(s)) return void writeKey(DRAFT_KEY, JSON.stringify(draftOf(s)), 'session');
  if (readDraft()?.entryFen === s.entryFen) removeKey(DRAFT_KEY, 'session');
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
