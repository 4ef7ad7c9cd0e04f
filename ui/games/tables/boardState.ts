// The analysis board's state: a scratch tree that lives in the tab, its start and the headers typed
// on the board. Every change is a pure function over the chess core's scratch operations.
import {
  annotateNode,
  Chess,
  completeFen,
  fenFourFields,
  scratch,
  START_FEN,
  validateFen,
  type AnnotatePatch,
  type NodeRecord,
} from '../../core/chess';
import { sideToMove } from '../../board/legal';
import type { BoardMove } from '../../board/legal';
import { childrenOf, indexTree, parentOf, type TreeIndex } from '../../notation/tree';

/** The headers other than White, Black and Event, as the info panel edits them. */
export const META_KEYS = [
  'site',
  'gameDate',
  'round',
  'result',
  'eco',
  'opening',
  'variation',
  'whiteElo',
  'blackElo',
  'annotator',
  'timeControl',
  'gameType',
] as const;
export type MetaKey = (typeof META_KEYS)[number];
export type Meta = Partial<Record<MetaKey, string | number | null>>;

export interface TablesState {
  /** The `fen` parameter (or the standard start): the draft belongs to it. */
  entryFen: string;
  /** The position the tree starts from. */
  startFen: string;
  nodes: NodeRecord[];
  currentId: string | null;
  flipped: boolean;
  white: string;
  black: string;
  event: string;
  meta: Meta;
  /** The stored game the tree was loaded from (a live class copies it whole when saved). */
  gameId?: string | null;
}

export interface TablesParams {
  entryFen: string;
  flipped: boolean;
  title: string;
}

/** The page's query: a `fen` the rules cannot load means the standard start. */
export function readTablesParams(search: URLSearchParams): TablesParams {
  const given = (search.get('fen') ?? '').trim();
  // Completed to six fields: the draft, the exercise and the saved start all take the full FEN.
  const full = given ? completeFen(given) : '';
  const entryFen = full && validateFen(full).ok ? full : START_FEN;
  const orientation = search.get('orientation');
  const flipped =
    orientation === 'white' || orientation === 'black'
      ? orientation === 'black'
      : entryFen !== START_FEN && sideToMove(entryFen) === 'black';
  return { entryFen, flipped, title: (search.get('title') ?? '').trim() };
}

export const emptyState = (entryFen: string, flipped: boolean): TablesState => ({
  entryFen,
  startFen: entryFen,
  nodes: [],
  currentId: null,
  flipped,
  white: '',
  black: '',
  event: '',
  meta: {},
});

const filled = (v: unknown) => v !== null && v !== undefined && String(v).trim() !== '';

/** Worth keeping: a move, or any header typed on the board. */
export const hasContent = (s: Pick<TablesState, 'nodes' | 'white' | 'black' | 'event' | 'meta'>) =>
  s.nodes.length > 0 ||
  filled(s.white) ||
  filled(s.black) ||
  filled(s.event) ||
  Object.values(s.meta ?? {}).some(filled);

export const positionOf = (s: TablesState): string =>
  (s.currentId && s.nodes.find((n) => n.id === s.currentId)?.fen) || s.startFen;

/** The next free local id: above every `loc-N` the tree already uses. */
export function nextLocalId(nodes: readonly NodeRecord[]): string {
  let highest = 0;
  for (const n of nodes) {
    const m = /^loc-(\d+)$/.exec(n.id);
    if (m) highest = Math.max(highest, Number(m[1]));
  }
  return `loc-${highest + 1}`;
}

/** A move played on the board: an existing child with that SAN is selected, else a node is added. */
export function playMove(s: TablesState, move: BoardMove, san: string): TablesState {
  const tree = indexTree(s.nodes);
  const same = childrenOf(tree, s.currentId).find((c) => c.moveSan === san);
  if (same) return { ...s, currentId: same.id };
  const { nodes, id } = withMove(s, tree, move);
  return { ...s, nodes, currentId: id };
}

/**
 * The node a new move adds. The chess core sees only the branch the move joins (the nodes on the way
 * to the current one with their siblings, and the current one's children), not the whole tree: on
 * a long analysis that is a few dozen records instead of thousands, and every other record stays the
 * object it was, so the move list redraws only what changed. When the core's answer moves anything
 * in that branch (a tree not in order), the whole tree goes through the core instead.
 */
function withMove(s: TablesState, tree: TreeIndex, move: BoardMove): { nodes: NodeRecord[]; id: string } {
  const request = {
    parentId: s.currentId,
    from: move.from,
    to: move.to,
    ...(move.promotion ? { promotion: move.promotion } : {}),
  };
  const newId = nextLocalId(s.nodes);
  const branch = childrenOf(tree, s.currentId).slice();
  for (let at = s.currentId; at !== null; at = parentOf(tree, at))
    branch.push(...childrenOf(tree, parentOf(tree, at)));
  const local = scratch.addMove(branch, s.startFen, request, newId);
  const kept = local.nodes.every(
    (n) =>
      n.id === newId ||
      (tree.byId.get(n.id)?.orderIndex === n.orderIndex && tree.byId.get(n.id)?.isMainLine === n.isMainLine),
  );
  const added = local.nodes.find((n) => n.id === newId);
  if (kept && added) return { nodes: [...s.nodes, added], id: newId };
  return { nodes: scratch.addMove(s.nodes, s.startFen, request, newId).nodes, id: newId };
}

export function annotate(s: TablesState, id: string, patch: AnnotatePatch): TablesState {
  if (!s.nodes.some((n) => n.id === id)) return s;
  return { ...s, nodes: annotateNode(s.nodes, id, patch).nodes };
}

const keepCurrent = (s: TablesState, nodes: NodeRecord[]): TablesState => ({
  ...s,
  nodes,
  currentId: s.currentId && nodes.some((n) => n.id === s.currentId) ? s.currentId : null,
});

export type TreeEdit = 'promote' | 'delete' | 'trimFrom' | 'trimBefore';

export function editTree(s: TablesState, edit: TreeEdit, id: string): TablesState {
  if (!s.nodes.some((n) => n.id === id)) return s;
  switch (edit) {
    case 'promote':
      return { ...s, nodes: scratch.promote(s.nodes, id).nodes };
    case 'delete': {
      const { nodes, parentId } = scratch.delete(s.nodes, id);
      return { ...s, nodes, currentId: parentId };
    }
    case 'trimFrom':
      return keepCurrent(s, scratch.trimFrom(s.nodes, id).nodes);
    case 'trimBefore': {
      const { nodes, startFen } = scratch.trimBefore(s.nodes, s.startFen, id);
      return keepCurrent({ ...s, startFen }, nodes);
    }
  }
}

/** Reset: back to the entry position with nothing typed; the side the board is seen from stays. */
export const resetState = (s: TablesState): TablesState => emptyState(s.entryFen, s.flipped);

/** Moves the board would save, variations included. */
export const moveCount = (s: TablesState) => s.nodes.length;

export interface LoadedGame {
  /** The stored game as the class's server knows it (a class's save copies it), or null. */
  id: string | null;
  startFen: string;
  nodes: NodeRecord[];
  white: string;
  black: string;
  event: string;
}

/** A stored game put on the board in place of its tree: its start, its moves, its players and event. */
export function loadGame(s: TablesState, game: LoadedGame): TablesState {
  return {
    ...s,
    startFen: game.startFen,
    nodes: game.nodes,
    currentId: null,
    white: game.white,
    black: game.black,
    event: game.event,
    meta: {},
    gameId: game.id,
  };
}

/**
 * A line given as SAN moves from `startFen` (null: the standard start) joined to the tree: moves it
 * already has are followed, the rest added, and the line's last move becomes the current one. Null
 * when the line starts from another position or a move is not legal there.
 */
export function withLine(
  s: TablesState,
  startFen: string | null,
  moves: readonly string[],
): TablesState | null {
  if (fenFourFields(startFen ?? START_FEN) !== fenFourFields(s.startFen)) return null;
  const board = new Chess(s.startFen);
  let next: TablesState = { ...s, currentId: null };
  try {
    for (const san of moves) {
      const played = board.move(san);
      next = playMove(next, { from: played.from, to: played.to, promotion: played.promotion }, played.san);
    }
  } catch {
    return null;
  } finally {
    board.dispose();
  }
  return next;
}
