// The time-usage chart's data: the clock after each move of the line, per side, and the imported
// evaluations clamped to five pawns.
import type { NodeRecord } from '../core/chess';
import { validClock } from './format';
import { mainLine, type TreeIndex } from './tree';

export interface ChartPoint {
  node: NodeRecord;
  moveNumber: number;
  value: number;
}

export interface TimeChartData {
  white: ChartPoint[];
  black: ChartPoint[];
  evals: ChartPoint[];
  /** Top of the scale: the largest clock rounded up to whole minutes, at least 60 s. */
  maxSeconds: number;
  lastMoveNumber: number;
  firstMoveNumber: number;
}

export function timeChartData(tree: TreeIndex): TimeChartData | null {
  const line = mainLine(tree);
  const white: ChartPoint[] = [];
  const black: ChartPoint[] = [];
  const evals: ChartPoint[] = [];
  for (const node of line) {
    const clk = node.cbAnnotations?.clk;
    if (validClock(clk))
      (node.isWhiteMove ? white : black).push({ node, moveNumber: node.moveNumber, value: clk });
    const e = node.cbAnnotations?.eval;
    if (e) {
      const pawns = 'mate' in e ? Math.sign(e.mate) * 5 : e.cp / 100;
      evals.push({ node, moveNumber: node.moveNumber, value: Math.max(-5, Math.min(5, pawns)) });
    }
  }
  if (white.length + black.length < 2) return null;
  const largest = Math.max(...white.map((p) => p.value), ...black.map((p) => p.value));
  return {
    white,
    black,
    evals,
    maxSeconds: Math.max(60, Math.ceil(largest / 60) * 60),
    firstMoveNumber: line[0]!.moveNumber,
    lastMoveNumber: line[line.length - 1]!.moveNumber,
  };
}

/** At most six White move numbers, spread evenly. */
export function labelledMoveNumbers(first: number, last: number): number[] {
  const count = last - first + 1;
  if (count <= 6) return Array.from({ length: count }, (_, i) => first + i);
  return Array.from({ length: 6 }, (_, i) => first + Math.round((i * (count - 1)) / 5));
}

/** A click on the chart: the White move of the nearest move number, else any move there. */
export function nodeAtMoveNumber(data: TimeChartData, moveNumber: number): NodeRecord | null {
  const all = [...data.white, ...data.black, ...data.evals];
  if (all.length === 0) return null;
  let best = all[0]!;
  for (const p of all) {
    const d = Math.abs(p.moveNumber - moveNumber);
    const bestD = Math.abs(best.moveNumber - moveNumber);
    if (d < bestD || (d === bestD && p.node.isWhiteMove && !best.node.isWhiteMove)) best = p;
  }
  return best.node;
}
