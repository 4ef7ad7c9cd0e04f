// Drawings on the board: the user's own arrows and squares of a node, merged with the imported
// ones for display, and the rule that saves them on the node they were drawn on.
import type { BoardAnnotations, CbAnnotations } from '../core/chess';

export const SQUARE_CYCLE = ['#eb4034', '#34c759', '#3b82f6', '#facc15'] as const;
export const ARROW_COLOUR = '#34c759';
const LETTERS: Record<string, string> = { R: '#eb4034', G: '#34c759', B: '#3b82f6', Y: '#facc15' };
export const letterColour = (letter: string) => LETTERS[letter.toUpperCase()] ?? '#888888';

export interface Drawings {
  arrows: [string, string, string][];
  squares: Record<string, string>;
}

export const noDrawings = (): Drawings => ({ arrows: [], squares: {} });

export function ownDrawings(board: BoardAnnotations | null | undefined): Drawings {
  return { arrows: [...(board?.arrows ?? [])], squares: { ...(board?.squares ?? {}) } };
}

export const isEmptyDrawing = (d: Drawings) => d.arrows.length === 0 && Object.keys(d.squares).length === 0;

export const sameDrawings = (a: Drawings, b: Drawings) =>
  JSON.stringify([a.arrows, Object.entries(a.squares).sort()]) ===
  JSON.stringify([b.arrows, Object.entries(b.squares).sort()]);

/** A right-click cycles the square through the four colours and then none. */
export function cycleSquare(d: Drawings, square: string): Drawings {
  const squares = { ...d.squares };
  const at = SQUARE_CYCLE.indexOf(squares[square] as (typeof SQUARE_CYCLE)[number]);
  if (squares[square] !== undefined && at === SQUARE_CYCLE.length - 1) delete squares[square];
  else squares[square] = SQUARE_CYCLE[squares[square] === undefined ? 0 : at + 1]!;
  return { ...d, squares };
}

/** Drawing an arrow that is already there removes it. */
export function toggleArrow(d: Drawings, from: string, to: string, colour = ARROW_COLOUR): Drawings {
  const exists = d.arrows.some(([f, t]) => f === from && t === to);
  return {
    ...d,
    arrows: exists
      ? d.arrows.filter(([f, t]) => !(f === from && t === to))
      : [...d.arrows, [from, to, colour]],
  };
}

export interface ShownArrow {
  from: string;
  to: string;
  colour: string;
  own: boolean;
}
export interface ShownSquare {
  square: string;
  colour: string;
  opacity: number;
}

/** Own and imported drawings together: an own arrow replaces an imported one on the same squares. */
export function shownDrawings(own: Drawings, imported: CbAnnotations | null | undefined) {
  const arrows: ShownArrow[] = own.arrows.map(([from, to, colour]) => ({ from, to, colour, own: true }));
  for (const a of imported?.arrows ?? [])
    if (!own.arrows.some(([f, t]) => f === a.from && t === a.to))
      arrows.push({ from: a.from, to: a.to, colour: letterColour(a.color), own: false });
  const squares: ShownSquare[] = (imported?.squares ?? []).map((s) => ({
    square: s.sq,
    colour: letterColour(s.color),
    opacity: 0.45,
  }));
  for (const [square, colour] of Object.entries(own.squares)) squares.push({ square, colour, opacity: 0.55 });
  return { arrows, squares };
}

/**
 * Drawings waiting to be saved, kept with the node they were drawn on. The save waits 600 ms after
 * the last change; moving to another node saves the pending drawing of the old node at once, so a
 * drawing is never lost and never written to the node shown next.
 */
export function createDrawingSaver(save: (nodeId: string, d: Drawings) => void, delayMs = 600) {
  let pending: { nodeId: string; drawings: Drawings } | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const flush = () => {
    if (timer) clearTimeout(timer);
    timer = null;
    const held = pending;
    pending = null;
    if (held) save(held.nodeId, held.drawings);
  };
  return {
    /** A change made by the user on `nodeId`. */
    changed(nodeId: string, drawings: Drawings) {
      if (pending && pending.nodeId !== nodeId) flush();
      pending = { nodeId, drawings };
      if (timer) clearTimeout(timer);
      timer = setTimeout(flush, delayMs);
    },
    /** The board now shows `nodeId` (null: the start): whatever belongs to another node goes now. */
    nodeShown(nodeId: string | null) {
      if (pending && pending.nodeId !== nodeId) flush();
    },
    pendingFor: (nodeId: string | null) => (pending && pending.nodeId === nodeId ? pending.drawings : null),
    flush,
  };
}
