// Where the best-move arrows are drawn over a board of a given size: arrows leaving the same square
// in the same direction are spread sideways so each stays visible.
import type { Arrow } from './display';

export interface ArrowShape {
  key: string;
  color: string;
  dashed: boolean;
  /** Start of the shaft. */
  x1: number;
  y1: number;
  /** Tip of the head. */
  x2: number;
  y2: number;
  headLength: number;
  headWidth: number;
  shaftWidth: number;
  /** Dash and gap lengths, for dashed arrows. */
  dash: [number, number] | null;
}

const SINGLE = { headLength: 0.42, headWidth: 0.4, shaftWidth: 0.13 };
const GROUPED = { headLength: 0.32, headWidth: 0.24, shaftWidth: 0.085 };

/** The centre of a square in board coordinates, White or Black at the bottom. */
export function squareCentre(square: string, s: number, orientation: 'white' | 'black') {
  const file = square.charCodeAt(0) - 97;
  const rank = Number(square[1]) - 1;
  const column = orientation === 'white' ? file : 7 - file;
  const row = orientation === 'white' ? 7 - rank : rank;
  return { x: (column + 0.5) * s, y: (row + 0.5) * s };
}

export function layoutArrows(arrows: Arrow[], size: number, orientation: 'white' | 'black'): ArrowShape[] {
  const s = size / 8;
  const placed = arrows.map((arrow) => {
    const from = squareCentre(arrow.from, s, orientation);
    const to = squareCentre(arrow.to, s, orientation);
    const length = Math.hypot(to.x - from.x, to.y - from.y) || 1;
    const ux = (to.x - from.x) / length;
    const uy = (to.y - from.y) / length;
    const group = `${arrow.from}:${Math.round(ux * 100)}:${Math.round(uy * 100)}`;
    return { arrow, from, to, ux, uy, group };
  });
  const groups = new Map<string, number>();
  for (const p of placed) groups.set(p.group, (groups.get(p.group) ?? 0) + 1);
  const seen = new Map<string, number>();
  return placed.map(({ arrow, from, to, ux, uy, group }) => {
    const width = groups.get(group)!;
    const j = seen.get(group) ?? 0;
    seen.set(group, j + 1);
    const shift = (j - (width - 1) / 2) * 0.26 * s;
    // Perpendicular to the direction of travel.
    const px = -uy * shift;
    const py = ux * shift;
    const sizes = width > 1 ? GROUPED : SINGLE;
    return {
      key: arrow.key,
      color: arrow.color,
      dashed: arrow.dashed,
      x1: from.x + ux * 0.34 * s + px,
      y1: from.y + uy * 0.34 * s + py,
      x2: to.x - ux * 0.08 * s + px,
      y2: to.y - uy * 0.08 * s + py,
      headLength: sizes.headLength * s,
      headWidth: sizes.headWidth * s,
      shaftWidth: sizes.shaftWidth * s,
      dash: arrow.dashed ? [0.2 * s, 0.18 * s] : null,
    };
  });
}
