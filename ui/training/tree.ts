// The trained game as a tree of lines: the index the trainers walk, the common trunk the run may start
// from, the drill's preparation of the tree, and which leaves a saved drill still has to train.
import type { NodeRecord } from '../core/chess/types';

export type TrainNode = Pick<
  NodeRecord,
  'id' | 'parentId' | 'moveSan' | 'moveNumber' | 'isWhiteMove' | 'orderIndex' | 'nag'
>;
export type Side = 'white' | 'black';

export interface TreeIndex<N extends TrainNode = TrainNode> {
  byId: Map<string, N>;
  firstMoves: N[];
  children: Map<string, N[]>;
  leaves: string[];
  // Every node's leaves; a leaf's set holds itself.
  leavesBelow: Map<string, Set<string>>;
}

const byOrder = (a: TrainNode, b: TrainNode) => a.orderIndex - b.orderIndex;

export function indexTree<N extends TrainNode>(nodes: readonly N[]): TreeIndex<N> {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const children = new Map<string, N[]>();
  const firstMoves: N[] = [];
  for (const n of nodes) {
    if (n.parentId === null || !byId.has(n.parentId)) firstMoves.push(n);
    else children.set(n.parentId, [...(children.get(n.parentId) ?? []), n]);
  }
  firstMoves.sort(byOrder);
  for (const list of children.values()) list.sort(byOrder);
  const leaves: string[] = [];
  const leavesBelow = new Map<string, Set<string>>();
  // Depth first in order, so the leaves come in the order of the lines.
  const walk = (n: N): Set<string> => {
    const kids = children.get(n.id) ?? [];
    const below = new Set<string>();
    if (!kids.length) {
      leaves.push(n.id);
      below.add(n.id);
    }
    for (const k of kids) for (const leaf of walk(k)) below.add(leaf);
    leavesBelow.set(n.id, below);
    return below;
  };
  firstMoves.forEach(walk);
  return { byId, firstMoves, children, leaves, leavesBelow };
}

// Every path from a first move to a leaf, as node ids, in tree order.
export function lines(index: TreeIndex): string[][] {
  return index.leaves.map((leaf) => {
    const path: string[] = [];
    for (let n = index.byId.get(leaf); n; n = n.parentId ? index.byId.get(n.parentId) : undefined)
      path.unshift(n.id);
    return path;
  });
}

// The moves from the start while there is exactly one continuation; those with children are where a
// run may start.
export function trunkStarts<N extends TrainNode>(index: TreeIndex<N>): N[] {
  const trunk: N[] = [];
  let next = index.firstMoves;
  while (next.length === 1) {
    const only = next[0]!;
    trunk.push(only);
    next = index.children.get(only.id) ?? [];
  }
  return trunk.filter((n) => (index.children.get(n.id) ?? []).length > 0);
}

export interface DrillCollection {
  isRepertoireWhite?: boolean;
  isRepertoireBlack?: boolean;
  isModel?: boolean;
}

export const drillSide = (c: DrillCollection): Side =>
  c.isRepertoireBlack && !c.isRepertoireWhite ? 'black' : 'white';

// The preference `modelTrainMaxMove` as the cut: a non-number is 15; 0 is no cut.
export const modelCut = (value: unknown): number =>
  typeof value === 'number' && Number.isFinite(value) ? Math.min(200, Math.max(0, Math.floor(value))) : 15;

// The tree a drill trains: model games (not repertoires) cut after move `cut` unless that keeps
// nothing or everything, and the user's own bad alternatives (? or ?? after the first sibling) dropped.
export function prepareDrill<N extends TrainNode>(
  nodes: readonly N[],
  side: Side,
  collection: DrillCollection,
  cut: number,
): N[] {
  let kept = [...nodes];
  const isRepertoire = collection.isRepertoireWhite || collection.isRepertoireBlack;
  if (collection.isModel && !isRepertoire && cut > 0) {
    const index = indexTree(kept);
    const within: N[] = [];
    const walk = (n: N) => {
      if (n.moveNumber > cut) return;
      within.push(n);
      (index.children.get(n.id) ?? []).forEach(walk);
    };
    index.firstMoves.forEach(walk);
    if (within.length > 0 && within.length < kept.length) kept = within;
  }
  const index = indexTree(kept);
  const dropped = new Set<string>();
  const drop = (n: N) => {
    dropped.add(n.id);
    (index.children.get(n.id) ?? []).forEach(drop);
  };
  for (const siblings of [index.firstMoves, ...index.children.values()]) {
    const lowest = Math.min(...siblings.map((s) => s.orderIndex));
    for (const s of siblings)
      if (
        (s.isWhiteMove ? 'white' : 'black') === side &&
        (s.nag === 2 || s.nag === 4) &&
        s.orderIndex > lowest
      )
        drop(s);
  }
  return kept.filter((n) => !dropped.has(n.id));
}

// The leaves a run from `startNodeId` trains.
export function leavesFrom(index: TreeIndex, startNodeId: string | null): string[] {
  if (startNodeId === null || !index.byId.has(startNodeId)) return [...index.leaves];
  const below = index.leavesBelow.get(startNodeId)!;
  return index.leaves.filter((l) => below.has(l));
}

export interface SavedDrill {
  startNodeId: string | null;
  unvisited?: string[];
  reached?: string[];
}

// What a resumed drill still has to train. With `reached`, every leaf below the start not reached yet:
// a line extended since or a branch added since is trained too. An older session without it keeps its
// unvisited leaves that are still leaves.
export function remainingLeaves(index: TreeIndex, saved: SavedDrill): string[] {
  const leaves = leavesFrom(index, saved.startNodeId);
  if (saved.reached) {
    const reached = new Set(saved.reached);
    return leaves.filter((l) => !reached.has(l));
  }
  const unvisited = new Set(saved.unvisited ?? []);
  return leaves.filter((l) => unvisited.has(l));
}
