// The move list as a flat run of items: comments, moves with or without their number, and the
// parentheses of variations. Built once per node list.
import type { NodeRecord } from '../core/chess';
import { childrenOf, type TreeIndex } from './tree';

export type DisplayItem =
  | { kind: 'comment'; text: string; nodeId: string; slot: 'before' | 'after' }
  | { kind: 'startComment'; text: string }
  | { kind: 'move'; node: NodeRecord; showNumber: boolean; depth: number }
  | { kind: 'open'; depth: number }
  | { kind: 'close'; depth: number };

const present = (text: string | null | undefined): text is string => !!text && text.trim() !== '';

export function buildDisplayItems(
  tree: TreeIndex,
  startingComment: string | null | undefined,
  pendingComment?: string | null,
): DisplayItem[] {
  const items: DisplayItem[] = [];
  if (present(startingComment)) items.push({ kind: 'startComment', text: startingComment });

  const writeMove = (node: NodeRecord, forced: boolean, depth: number) => {
    if (present(node.commentBefore))
      items.push({ kind: 'comment', text: node.commentBefore, nodeId: node.id, slot: 'before' });
    const showNumber = node.isWhiteMove || forced || present(node.commentBefore);
    items.push({ kind: 'move', node, showNumber, depth });
    if (present(node.commentAfter))
      items.push({ kind: 'comment', text: node.commentAfter, nodeId: node.id, slot: 'after' });
  };

  const writeVariation = (first: NodeRecord, depth: number) => {
    items.push({ kind: 'open', depth });
    writeMove(first, true, depth + 1);
    continueLine(first, depth + 1, present(first.commentAfter));
    items.push({ kind: 'close', depth });
  };

  // Explicit stack instead of recursion on the main line: long games must not exhaust the stack.
  function continueLine(from: NodeRecord, depth: number, forcedAtStart: boolean) {
    let node = from;
    let forceNext = forcedAtStart;
    for (;;) {
      const kids = childrenOf(tree, node.id);
      if (kids.length === 0) return;
      if (node.isMainLine && !kids.some((k) => k.isMainLine)) {
        for (const kid of kids) writeVariation(kid, depth);
        return;
      }
      const [first, ...others] = kids as [NodeRecord, ...NodeRecord[]];
      writeMove(first, forceNext, depth);
      for (const other of others) writeVariation(other, depth);
      forceNext = others.length > 0 || present(first.commentAfter);
      node = first;
    }
  }

  const firstMoves = childrenOf(tree, null);
  if (firstMoves.length > 0) {
    if (!firstMoves.some((n) => n.isMainLine)) {
      for (const n of firstMoves) writeVariation(n, 0);
    } else {
      const [first, ...others] = firstMoves as [NodeRecord, ...NodeRecord[]];
      writeMove(first, true, 0);
      for (const other of others) writeVariation(other, 0);
      continueLine(first, 0, others.length > 0 || present(first.commentAfter));
    }
  }
  if (present(pendingComment))
    items.push({ kind: 'comment', text: pendingComment, nodeId: '', slot: 'after' });
  return items;
}

/** The items cut into runs of at most `size`, and for every node the first and last run holding
 * its move or one of its comments: a new current move redraws only those runs. */
export interface ItemRuns {
  bounds: [from: number, to: number][];
  runsOfNode: Map<string, [first: number, last: number]>;
}

export function splitIntoRuns(items: DisplayItem[], size: number): ItemRuns {
  const bounds: [number, number][] = [];
  for (let from = 0; from < items.length; from += size)
    bounds.push([from, Math.min(items.length, from + size)]);
  const runsOfNode = new Map<string, [number, number]>();
  items.forEach((item, i) => {
    const id = item.kind === 'move' ? item.node.id : item.kind === 'comment' ? item.nodeId : null;
    if (!id) return;
    const run = Math.floor(i / size);
    const known = runsOfNode.get(id);
    if (known) known[1] = run;
    else runsOfNode.set(id, [run, run]);
  });
  return { bounds, runsOfNode };
}

/** Runs drawn on the first render: enough to fill the list's box. */
export const FIRST_RUNS = 2;

/** How many runs, from the first, to draw: those filled in so far, at least the first screen, and
 * always the current move with its comments and the run after them, so that it can be scrolled to. */
export function runsToDraw(runs: ItemRuns, currentId: string | null, filled: number): number {
  const current = currentId ? runs.runsOfNode.get(currentId) : undefined;
  const wanted = Math.max(filled, FIRST_RUNS, current ? current[1] + 2 : 0);
  return Math.min(runs.bounds.length, wanted);
}
