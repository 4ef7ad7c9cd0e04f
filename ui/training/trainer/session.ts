// What a saved session gives back when the trainer opens: the drill's resumable run and the learn
// mode's line to go on with. Both ignore what no longer fits the tree.
import type { FailedLeaf, Resumed } from '../drill';
import { leavesFrom, remainingLeaves, type Side, type TreeIndex } from '../tree';

export interface SavedDrillSession {
  side?: unknown;
  startNodeId?: unknown;
  unvisited?: unknown;
  reached?: unknown;
  correct?: unknown;
  wrong?: unknown;
  hasError?: unknown;
  failedLeaves?: unknown;
  reviewTaskId?: unknown;
}

export interface DrillResume {
  side: Side;
  startNodeId: string | null;
  resumed: Resumed;
  done: number;
  total: number;
}

const ids = (v: unknown): string[] | undefined =>
  Array.isArray(v) ? v.filter((x) => typeof x === 'string' || typeof x === 'number').map(String) : undefined;
const idOrNull = (v: unknown): string | null =>
  typeof v === 'string' || typeof v === 'number' ? String(v) : null;
const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? Math.floor(v) : 0);
const side = (v: unknown): Side | null => (v === 'white' || v === 'black' ? v : null);

// The saved drill when it belongs to this run (the same review task, or none for both) and at least one
// but not every line of its start is left. `scope` holds the leaves a review trains.
export function drillResume(
  index: TreeIndex,
  saved: SavedDrillSession | null | undefined,
  reviewTaskId: string | null,
  fallbackSide: Side,
  scope: readonly string[] | null = null,
): DrillResume | null {
  if (!saved || typeof saved !== 'object') return null;
  if (idOrNull(saved.reviewTaskId) !== reviewTaskId) return null;
  const wanted = idOrNull(saved.startNodeId);
  const startNodeId = wanted !== null && index.byId.has(wanted) ? wanted : null;
  const inScope = (leaf: string) => !scope || scope.includes(leaf);
  const all = leavesFrom(index, startNodeId).filter(inScope);
  const remaining = remainingLeaves(index, {
    startNodeId,
    unvisited: ids(saved.unvisited),
    reached: ids(saved.reached),
  }).filter(inScope);
  if (remaining.length === 0 || remaining.length >= all.length) return null;
  const left = new Set(remaining);
  return {
    side: side(saved.side) ?? fallbackSide,
    startNodeId,
    resumed: {
      remaining,
      reached: all.filter((l) => !left.has(l)),
      correct: count(saved.correct),
      wrong: count(saved.wrong),
      hasError: saved.hasError === true,
      failedLeaves: (ids(saved.failedLeaves) ?? []).filter((l) => index.byId.has(l)),
    },
    done: all.length - remaining.length,
    total: all.length,
  };
}

// The lines a learn run shows from its starting node: those passing through it, in tree order.
export function linesThrough(allLines: readonly string[][], startNodeId: string | null): string[][] {
  return startNodeId === null ? [...allLines] : allLines.filter((line) => line.includes(startNodeId));
}

export interface SavedLearnSession {
  side?: unknown;
  startNodeId?: unknown;
  lineIdx?: unknown;
  leafId?: unknown;
  doneLeaves?: unknown;
}

export interface LearnResume {
  side: Side;
  startNodeId: string | null;
  lineIdx: number;
  doneLeaves: string[];
}

// The saved learn run, unless its done lines already cover every line, or it would start at the first
// line with none done. The line to go on with ends at `leafId` while that is a leaf, else is `lineIdx`
// kept within the lines.
export function learnResume(
  index: TreeIndex,
  allLines: readonly string[][],
  saved: SavedLearnSession | null | undefined,
  fallbackSide: Side,
): LearnResume | null {
  if (!saved || typeof saved !== 'object') return null;
  const wanted = idOrNull(saved.startNodeId);
  const startNodeId = wanted !== null && index.byId.has(wanted) ? wanted : null;
  const shown = linesThrough(allLines, startNodeId);
  if (shown.length === 0) return null;
  const leaves = shown.map((line) => line[line.length - 1]!);
  const doneLeaves = (ids(saved.doneLeaves) ?? []).filter((l) => leaves.includes(l));
  if (leaves.every((l) => doneLeaves.includes(l))) return null;
  const leafId = idOrNull(saved.leafId);
  const byLeaf = leafId === null ? -1 : leaves.indexOf(leafId);
  const lineIdx = byLeaf >= 0 ? byLeaf : Math.min(count(saved.lineIdx), shown.length - 1);
  if (lineIdx === 0 && doneLeaves.length === 0) return null;
  return { side: side(saved.side) ?? fallbackSide, startNodeId, lineIdx, doneLeaves };
}

// The failed leaves a repertoire task names: `failedLeaves` as `{id, line}`, or the ids and their lines
// side by side (`failedLeafIds`, `failedLines`); the task record keeps them in its payload.
export function taskFailedLeaves(task: unknown): FailedLeaf[] {
  if (!task || typeof task !== 'object') return [];
  const payload = (task as { payload?: unknown }).payload;
  const t = (payload && typeof payload === 'object' ? payload : task) as {
    failedLeaves?: unknown;
    failedLeafIds?: unknown;
    failedLines?: unknown;
  };
  const line = (v: unknown) => (Array.isArray(v) ? v.map(String) : undefined);
  if (Array.isArray(t.failedLeaves))
    return t.failedLeaves.flatMap((f: unknown) => {
      if (typeof f === 'string' || typeof f === 'number') return [{ id: String(f) }];
      if (!f || typeof f !== 'object') return [];
      const { id, line: moves } = f as { id?: unknown; line?: unknown };
      return [{ id: idOrNull(id) ?? '', line: line(moves) }];
    });
  const lines = Array.isArray(t.failedLines) ? t.failedLines : [];
  return (ids(t.failedLeafIds) ?? []).map((id, i) => ({ id, line: line(lines[i]) }));
}
