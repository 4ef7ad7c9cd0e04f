// What the analysis panel computes from engine lines: score texts, the evaluation bar, the
// playability indicator, best-move arrows and their drawing, and numbered move texts.
import { Chess } from '../../core/chess';
import { uciToSan, type AnalysisLine } from '../host/uci';

export function scoreText(line: Pick<AnalysisLine, 'cp' | 'mate'> | null | undefined): string {
  if (line?.mate !== null && line?.mate !== undefined)
    return line.mate > 0 ? `#${line.mate}` : `#-${Math.abs(line.mate)}`;
  if (line?.cp === null || line?.cp === undefined) return '—';
  const text = (line.cp / 100).toFixed(2);
  return line.cp >= 0 ? `+${text.replace('-', '')}` : text;
}

/** White's share of the bar, in percent. */
export function evalShare(line: Pick<AnalysisLine, 'cp' | 'mate'> | null | undefined): number {
  if (line?.mate !== null && line?.mate !== undefined) return line.mate > 0 ? 97 : 3;
  if (line?.cp === null || line?.cp === undefined) return 50;
  return Math.min(97, Math.max(3, Math.tanh(line.cp / 400) * 50 + 50));
}

export interface Playability {
  level: 0 | 1 | 2 | 3;
  good: number;
  total: number;
}

export function playability(lines: AnalysisLine[], fen: string): Playability | null {
  const deep = lines.filter((l) => l.depth >= 12);
  const first = deep.find((l) => l.multipv === 1);
  if (!first) return null;
  const sign = fen.split(/\s+/)[1] === 'b' ? -1 : 1;
  if (first.mate !== null && first.mate * sign < 0) return null;
  const scores: number[] = [];
  for (const line of deep) {
    if (line.mate !== null) scores.push(line.mate * sign > 0 ? 1 : 0);
    else if (line.cp !== null) scores.push(1 / (1 + Math.exp(-0.00368208 * line.cp * sign)));
  }
  if (scores.length < 2) return null;
  const best = Math.max(...scores);
  if (best < 0.15) return null;
  const good = scores.filter((s) => best - s <= 0.05 + 1e-9).length;
  const total = scores.length;
  const level = good <= 1 ? 0 : good === 2 ? 1 : good >= 5 || good === total ? 3 : 2;
  return { level, good, total };
}

export interface Arrow {
  key: string;
  from: string;
  to: string;
  color: string;
  dashed: boolean;
}

export function bestMoveArrows(
  slots: { id: string; color: string; firstMove: string | undefined }[],
  fen: string,
  threat: boolean,
): Arrow[] {
  const arrows: Arrow[] = [];
  let board: Chess | null = null;
  try {
    board = new Chess(fen);
    for (const slot of slots) {
      const move = slot.firstMove;
      if (!move || move.length < 4) continue;
      const from = move.slice(0, 2);
      const to = move.slice(2, 4);
      const legal = board.moves({ square: from, verbose: true }).some((m) => m.to === to);
      if (legal) arrows.push({ key: slot.id, from, to, color: slot.color, dashed: threat });
    }
  } catch {
    return arrows;
  } finally {
    board?.dispose();
  }
  return arrows;
}

export interface ArrowShape {
  key: string;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  shaft: number;
  headLength: number;
  headWidth: number;
  color: string;
  dash: [number, number] | null;
}

/** Geometry of the arrows on a board of `size` pixels; white at the bottom unless flipped. */
export function arrowShapes(arrows: Arrow[], size: number, flipped: boolean): ArrowShape[] {
  const s = size / 8;
  const centre = (square: string) => {
    const file = square.charCodeAt(0) - 97;
    const rank = Number(square[1]) - 1;
    const col = flipped ? 7 - file : file;
    const row = flipped ? rank : 7 - rank;
    return { x: (col + 0.5) * s, y: (row + 0.5) * s };
  };
  const unit = (a: Arrow) => {
    const p = centre(a.from);
    const q = centre(a.to);
    const length = Math.hypot(q.x - p.x, q.y - p.y) || 1;
    return { p, q, ux: (q.x - p.x) / length, uy: (q.y - p.y) / length, length };
  };
  const groupKey = (a: Arrow) => {
    const { ux, uy } = unit(a);
    return `${a.from}:${Math.round(ux * 100)}:${Math.round(uy * 100)}`;
  };
  const groups = new Map<string, Arrow[]>();
  for (const a of arrows) groups.set(groupKey(a), [...(groups.get(groupKey(a)) ?? []), a]);
  return arrows.map((a) => {
    const group = groups.get(groupKey(a)) ?? [a];
    const w = group.length;
    const j = group.indexOf(a);
    const { p, q, ux, uy, length } = unit(a);
    const shift = w > 1 ? (j - (w - 1) / 2) * 0.26 * s : 0;
    const nx = -uy * shift;
    const ny = ux * shift;
    const start = 0.34 * s;
    const end = length - 0.08 * s;
    return {
      key: a.key,
      x1: p.x + ux * start + nx,
      y1: p.y + uy * start + ny,
      x2: p.x + ux * end + nx,
      y2: p.y + uy * end + ny,
      shaft: (w > 1 ? 0.085 : 0.13) * s,
      headLength: (w > 1 ? 0.32 : 0.42) * s,
      headWidth: (w > 1 ? 0.24 : 0.4) * s,
      color: a.color,
      dash: a.dashed ? [0.2 * s, 0.18 * s] : null,
    };
  });
}

/** SAN moves with move numbers from the position: "12.e4 e5 13.Nf3" or "12…e5 13.Nf3". */
export function numberedMoves(fen: string, san: string[]): string {
  const fields = fen.split(/\s+/);
  let number = Number(fields[5]);
  if (!Number.isInteger(number) || number < 1) number = 1;
  let white = fields[1] !== 'b';
  const parts: string[] = [];
  san.forEach((move, i) => {
    if (white) parts.push(`${number}.${move}`);
    else parts.push(i === 0 ? `${number}…${move}` : move);
    if (!white) number += 1;
    white = !white;
  });
  return parts.join(' ');
}

/** The moves of a line as shown: converted again from the analysed position, up to 16. */
export function lineMoves(fen: string, line: Pick<AnalysisLine, 'san' | 'uci'>): string[] {
  const again = uciToSan(fen, line.uci, 16);
  return again.length >= line.san.length ? again : line.san;
}
