// The node list read as a tree: one index per list, and the moves through it that the game screens
// share (previous, next, start of variation, end of line).
import type { NodeRecord } from '../core/chess';

export interface TreeIndex {
  byId: Map<string, NodeRecord>;
  /** Children in orderIndex order; the first moves of the game under the key null. */
  children: Map<string | null, NodeRecord[]>;
}

export function indexTree(nodes: readonly NodeRecord[]): TreeIndex {
  const byId = new Map<string, NodeRecord>();
  const children = new Map<string | null, NodeRecord[]>();
  for (const n of nodes) byId.set(n.id, n);
  for (const n of nodes) {
    // A node whose parent is missing would be unreachable: it is shown among the first moves.
    const key = n.parentId !== null && byId.has(n.parentId) ? n.parentId : null;
    const list = children.get(key);
    if (list) list.push(n);
    else children.set(key, [n]);
  }
  for (const list of children.values()) list.sort((a, b) => a.orderIndex - b.orderIndex);
  return { byId, children };
}

export const childrenOf = (tree: TreeIndex, id: string | null): NodeRecord[] => tree.children.get(id) ?? [];

export function parentOf(tree: TreeIndex, id: string | null): string | null {
  if (id === null) return null;
  const parent = tree.byId.get(id)?.parentId ?? null;
  return parent !== null && tree.byId.has(parent) ? parent : null;
}

/** The nodes from the first move down to `id`, at most `limit` steps. */
export function pathTo(tree: TreeIndex, id: string | null, limit = 10_000): NodeRecord[] {
  const path: NodeRecord[] = [];
  let at = id === null ? undefined : tree.byId.get(id);
  while (at && path.length < limit) {
    path.push(at);
    at = at.parentId === null ? undefined : tree.byId.get(at.parentId);
  }
  return path.reverse();
}

export type Step = { to: string | null } | { pick: NodeRecord[] } | null;

export function previousMove(tree: TreeIndex, current: string | null): Step {
  return current === null ? null : { to: parentOf(tree, current) };
}

/** One continuation: go there; several: the picker chooses. */
export function nextMove(tree: TreeIndex, current: string | null): Step {
  const kids = childrenOf(tree, current);
  if (kids.length === 0) return null;
  if (kids.length === 1) return { to: kids[0]!.id };
  return { pick: kids };
}

/** A number of moves forward (along each move's first continuation) or back, stopping at either
 * end: the wheel's steps, which never open the variant picker. */
export function stepsAlong(tree: TreeIndex, current: string | null, steps: number): Step {
  let at = current;
  for (let i = 0; i < Math.abs(steps); i++) {
    if (steps > 0) {
      const next = childrenOf(tree, at)[0];
      if (!next) break;
      at = next.id;
    } else {
      if (at === null) break;
      at = parentOf(tree, at);
    }
  }
  return at === current ? null : { to: at };
}

export function endOfLine(tree: TreeIndex, current: string | null): Step {
  let at = current;
  for (let guard = 0; guard < 100_000; guard++) {
    const first = childrenOf(tree, at)[0];
    if (!first) break;
    at = first.id;
  }
  return at === current ? null : { to: at };
}

const isFirstChild = (tree: TreeIndex, node: NodeRecord) =>
  childrenOf(tree, parentOf(tree, node.id))[0]?.id === node.id;

/** Up to the first node that is not its parent's first child; from there, from its parent. */
export function startOfVariation(tree: TreeIndex, current: string | null): Step {
  if (current === null) return null;
  const walk = (from: string | null): string | null => {
    let at = from === null ? undefined : tree.byId.get(from);
    while (at && isFirstChild(tree, at)) at = tree.byId.get(parentOf(tree, at.id) ?? '');
    return at ? at.id : null;
  };
  const found = walk(current);
  if (found !== current) return { to: found };
  return { to: walk(parentOf(tree, current)) };
}

/** At each step the main-line child, else the first child. */
export function mainLine(tree: TreeIndex): NodeRecord[] {
  const line: NodeRecord[] = [];
  let kids = childrenOf(tree, null);
  while (kids.length > 0 && line.length < 100_000) {
    const next = kids.find((k) => k.isMainLine) ?? kids[0]!;
    line.push(next);
    kids = childrenOf(tree, next.id);
  }
  return line;
}

export const hasVariations = (tree: TreeIndex): boolean =>
  [...tree.children.values()].some((list) => list.length > 1);
