// The columns of the explorer's game lists: which layout the list's width allows, the columns each
// layout shows, hiding (two always stay), resizing and fitting, and their memory on this device.
import type { GameSortColumn } from './explorerRules';

export type GamesLayout = 'full' | 'narrow' | 'compact';

/** `white`/`black` are the names (with Elo in the narrow layout), `pairing` both names in one. */
export type GameColumn =
  | 'move'
  | 'white'
  | 'whiteElo'
  | 'black'
  | 'blackElo'
  | 'pairing'
  | 'result'
  | 'date'
  | 'year'
  | 'event'
  | 'comments';

export const FULL_FROM = 600;
export const NARROW_FROM = 380;

/** A list not yet measured (width 0) is drawn full until its width is known. */
export function layoutForWidth(width: number): GamesLayout {
  if (width <= 0 || width >= FULL_FROM) return 'full';
  return width >= NARROW_FROM ? 'narrow' : 'compact';
}

// The "Move" column (a game's next move) leads in every layout, shown only where the games continue
// differently, so it never counts among the two columns that must stay.
export const LAYOUT_COLUMNS: Record<GamesLayout, readonly GameColumn[]> = {
  full: ['move', 'white', 'whiteElo', 'black', 'blackElo', 'result', 'date', 'event', 'comments'],
  narrow: ['move', 'white', 'black', 'result', 'year'],
  compact: ['move', 'pairing', 'result', 'year'],
};
export const MIN_SHOWN = 2;

export const MIN_WIDTH = 32;
export const MAX_WIDTH = 600;
const clampWidth = (w: number) => Math.round(Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, w)));

/** The width a column takes in a resized table before it has one of its own. */
export const DEFAULT_WIDTH: Record<GameColumn, number> = {
  move: 56,
  white: 140,
  whiteElo: 52,
  black: 140,
  blackElo: 52,
  pairing: 160,
  result: 56,
  date: 90,
  year: 52,
  event: 160,
  comments: 32,
};

export interface ColumnsChoice {
  hidden: GameColumn[];
  /** Widths in pixels; none means the table fits its columns to their content. */
  widths: Partial<Record<GameColumn, number>>;
}
export const NO_CHOICE: ColumnsChoice = { hidden: [], widths: {} };

export const columnsKey = (layout: GamesLayout) => `vkReferenceColumns:${layout}`;

const lasting = (layout: GamesLayout) => LAYOUT_COLUMNS[layout].filter((c) => c !== 'move');

/** A remembered choice read defensively: unknown columns and odd widths dropped, a hidden set that
 * would leave fewer than two columns forgotten. */
export function readChoice(raw: unknown, layout: GamesLayout): ColumnsChoice {
  const o = (raw && typeof raw === 'object' ? raw : {}) as { hidden?: unknown; widths?: unknown };
  const own = LAYOUT_COLUMNS[layout];
  const hidden = Array.isArray(o.hidden)
    ? [...new Set(o.hidden.filter((c): c is GameColumn => own.includes(c as GameColumn)))]
    : [];
  const widths: ColumnsChoice['widths'] = {};
  if (o.widths && typeof o.widths === 'object') {
    for (const [c, w] of Object.entries(o.widths as Record<string, unknown>)) {
      if (own.includes(c as GameColumn) && typeof w === 'number' && Number.isFinite(w))
        widths[c as GameColumn] = clampWidth(w);
    }
  }
  const kept = lasting(layout).filter((c) => !hidden.includes(c)).length >= MIN_SHOWN;
  return { hidden: kept ? hidden : [], widths };
}

/** The columns drawn, in order; `withMove` where the games do not all continue alike. */
export const shownColumns = (layout: GamesLayout, choice: ColumnsChoice, withMove: boolean): GameColumn[] =>
  LAYOUT_COLUMNS[layout].filter((c) => !choice.hidden.includes(c) && (c !== 'move' || withMove));

/** A shown column may be hidden only while two others stay. */
export const canHide = (layout: GamesLayout, choice: ColumnsChoice, column: GameColumn): boolean =>
  column === 'move' ||
  (lasting(layout).includes(column) &&
    !choice.hidden.includes(column) &&
    lasting(layout).filter((c) => !choice.hidden.includes(c)).length > MIN_SHOWN);

/** Shows a hidden column; hides a shown one if that leaves two; otherwise nothing changes. */
export function toggleColumn(layout: GamesLayout, choice: ColumnsChoice, column: GameColumn): ColumnsChoice {
  if (choice.hidden.includes(column)) return { ...choice, hidden: choice.hidden.filter((c) => c !== column) };
  if (!LAYOUT_COLUMNS[layout].includes(column) || !canHide(layout, choice, column)) return choice;
  return { ...choice, hidden: [...choice.hidden, column] };
}

/** Gives a column a width, within bounds. */
export const resizeColumn = (choice: ColumnsChoice, column: GameColumn, width: number): ColumnsChoice => ({
  ...choice,
  widths: { ...choice.widths, [column]: clampWidth(width) },
});

/** The width of each shown column once the table has widths: its own, else its default. */
export const widthOf = (choice: ColumnsChoice, column: GameColumn): number =>
  choice.widths[column] ?? DEFAULT_WIDTH[column];

/** Fitting: each column as wide as its content (within bounds); when they do not all fit in the
 * room, the widest are cut to one common width so that the narrow ones keep their content whole. */
export function fitWidths(
  content: Partial<Record<GameColumn, number>>,
  room: number,
): Partial<Record<GameColumn, number>> {
  const columns = Object.keys(content) as GameColumn[];
  const wanted = columns.map((c) => clampWidth(content[c] ?? 0));
  const total = wanted.reduce((a, b) => a + b, 0);
  let cap = MAX_WIDTH;
  if (total > room) {
    // The cap is where the columns narrower than it plus the others at the cap fill the room.
    const sorted = [...wanted].sort((a, b) => a - b);
    let left = room;
    cap = MIN_WIDTH;
    for (let i = 0; i < sorted.length; i++) {
      const share = left / (sorted.length - i);
      if (sorted[i]! > share) {
        cap = Math.max(MIN_WIDTH, Math.floor(share));
        break;
      }
      left -= sorted[i]!;
    }
  }
  return Object.fromEntries(columns.map((c, i) => [c, Math.min(wanted[i]!, cap)]));
}

/** The server's sort key of a column; the move and the comment mark do not sort. */
export function columnSort(column: GameColumn): GameSortColumn | null {
  switch (column) {
    case 'white':
    case 'pairing':
      return 'white';
    case 'year':
    case 'date':
      return 'date';
    case 'move':
    case 'comments':
      return null;
    default:
      return column;
  }
}

/** A game's year from its PGN date (`2024.03.??`), else the year it carries. */
export function gameYear(g: { gameDate?: string | null; year?: number | null }): number | null {
  const m = /^(\d{4})/.exec(g.gameDate ?? '');
  if (m) return Number(m[1]);
  return g.year ?? null;
}
