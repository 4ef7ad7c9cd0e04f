// The panel layout of the board pages as pure rules: where a dragged view lands, placing and
// swapping, what the centre shows when its view leaves, size limits, what each place shows, the room
// under the board and the all-in-one arrangement (with margins so it does not flap at its limits).

export type Place = 'left' | 'right' | 'top' | 'bottom' | 'board';
export type SideSlot = Exclude<Place, 'board'>;
export const PLACES: readonly Place[] = ['left', 'right', 'top', 'bottom', 'board'];
export const SIDE_SLOTS: readonly SideSlot[] = ['left', 'right', 'top', 'bottom'];

export type ViewId = 'moves' | 'ref' | 'rep' | 'mine' | 'col' | 'engine';
export type Placements = Partial<Record<Place, ViewId>>;
export type Sizes = Record<SideSlot, number>;

export const DEFAULT_SIZES: Sizes = { left: 35, right: 40, top: 40, bottom: 45 };
export const SIZE_MIN = 10;
export const SIZE_MAX = 85;

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}
const inside = (r: Rect, x: number, y: number) =>
  x >= r.left && x <= r.left + r.width && y >= r.top && y <= r.top + r.height;

/** Where a view dropped at the pointer goes: under the board, a side of the panel area, or nowhere. */
export function dropPlace(x: number, y: number, area: Rect, underBoard: Rect | null): Place | null {
  if (underBoard && inside(underBoard, x, y)) return 'board';
  if (!inside(area, x, y)) return null;
  const down = (y - area.top) / area.height;
  if (down < 0.3) return 'top';
  if (down > 0.7) return 'bottom';
  return x - area.left < area.width / 2 ? 'left' : 'right';
}

export const placeOf = (p: Placements, view: ViewId): Place | null =>
  PLACES.find((place) => p[place] === view) ?? null;

/**
 * The view leaves its place for `target`; the view standing there swaps into the vacated place when
 * the moved view came from one, otherwise it is displaced.
 */
export function placeView(p: Placements, view: ViewId, target: Place): Placements {
  const from = placeOf(p, view);
  if (from === target) return p;
  const next: Placements = { ...p };
  if (from) delete next[from];
  const other = p[target];
  next[target] = view;
  if (other && from) next[from] = other;
  return next;
}

export function removeView(p: Placements, view: ViewId): Placements {
  const from = placeOf(p, view);
  if (!from) return p;
  const next = { ...p };
  delete next[from];
  return next;
}

/** Stored placements: only known places with known views, each view once (the first kept). */
export function readPlacements(raw: unknown, views: readonly ViewId[]): Placements {
  const out: Placements = {};
  if (typeof raw !== 'object' || raw === null) return out;
  const seen = new Set<string>();
  for (const place of PLACES) {
    const v = (raw as Record<string, unknown>)[place];
    if (typeof v === 'string' && (views as readonly string[]).includes(v) && !seen.has(v)) {
      out[place] = v as ViewId;
      seen.add(v);
    }
  }
  return out;
}

/** Stored sizes: a percentage from 10 to 85 per side, else the default. */
export function readSizes(raw: unknown): Sizes {
  const r = (typeof raw === 'object' && raw !== null ? raw : {}) as Record<string, unknown>;
  const out = { ...DEFAULT_SIZES };
  for (const slot of SIDE_SLOTS) {
    const v = r[slot];
    if (typeof v === 'number' && Number.isFinite(v) && v >= SIZE_MIN && v <= SIZE_MAX) out[slot] = v;
  }
  return out;
}

export type BoardPage = 'tables' | 'game';
const TABLES_CENTRE_ORDER: readonly ViewId[] = ['moves', 'ref', 'rep', 'mine', 'col'];

/**
 * The centre after `moved` left it (dropped on a place, or removed by Ctrl/Cmd-click on the board):
 * the first view of the page's order that is neither that view nor placed; null when every view is
 * placed (the centre then shows a hint).
 */
export function centreAfter(
  page: BoardPage,
  centre: ViewId,
  moved: ViewId,
  placements: Placements,
  how: 'drop' | 'remove',
): ViewId | null {
  const free = (order: readonly ViewId[]) =>
    order.find((v) => v !== moved && placeOf(placements, v) === null) ?? null;
  if (page === 'tables') return moved === centre ? free(TABLES_CENTRE_ORDER) : centre;
  if (how === 'remove' || moved !== centre) return centre;
  return moved === 'moves' ? free(['ref', 'rep', 'mine']) : 'moves';
}

/** A size dragged to `share` percent of the area, measured from its side. */
export const clampShare = (share: number) =>
  Math.min(SIZE_MAX, Math.max(SIZE_MIN, Math.round(share * 10) / 10));

/**
 * Sizes as drawn in an area: side panels at least 200 px wide, top and bottom at least 100 px high,
 * and the two panels of an axis together leave 200 px (left and right) or 120 px (top and bottom).
 */
export function drawnSizes(
  sizes: Sizes,
  placed: ReadonlySet<SideSlot>,
  width: number,
  height: number,
): Sizes {
  const out = { ...sizes };
  const axis = (a: SideSlot, b: SideSlot, extent: number, least: number, leave: number) => {
    if (extent <= 0) return;
    const pct = (px: number) => (px / extent) * 100;
    const room = Math.max(0, extent - leave);
    for (const s of [a, b]) out[s] = Math.min(Math.max(out[s], pct(least)), pct(room));
    if (placed.has(a) && placed.has(b)) {
      const total = out[a] + out[b];
      const limit = pct(room);
      if (total > limit) {
        out[a] = (out[a] / total) * limit;
        out[b] = (out[b] / total) * limit;
      }
    }
  };
  axis('left', 'right', width, 200, 200);
  axis('top', 'bottom', height, 100, 120);
  return out;
}

export interface ShowContext {
  centre: ViewId | null;
  engineOn: boolean;
  /** Width of the panel area in pixels. */
  areaWidth: number;
  /** Whether the room under the board holds a panel (see `underBoardRoom`). */
  roomUnder: boolean;
}

/** What each place shows now: a narrow area moves left to the top and right to the bottom when free. */
export function shownPlaces(p: Placements, ctx: ShowContext): Placements {
  const shown: Placements = {};
  for (const place of PLACES) {
    const v = p[place];
    if (!v || v === ctx.centre || (v === 'engine' && !ctx.engineOn)) continue;
    if (place === 'board' && !ctx.roomUnder) continue;
    shown[place] = v;
  }
  if (ctx.areaWidth < 560) {
    if (shown.left && !shown.top) {
      shown.top = shown.left;
      delete shown.left;
    }
    if (shown.right && !shown.bottom) {
      shown.bottom = shown.right;
      delete shown.right;
    }
  }
  return shown;
}

/** The free height under the board: the window's height minus the board column's bottom, minus 14. */
export const freeHeightUnder = (windowHeight: number, columnBottom: number) =>
  windowHeight - columnBottom - 14;

export const UNDER_LEAST = 60;
export const UNDER_MOST = 200;
/** What the board gives up for a panel under it: its measured height (200 before) plus 8. */
export const boardShrink = (measured: number | null) =>
  Math.min(UNDER_MOST, Math.max(UNDER_LEAST, measured ?? UNDER_MOST)) + 8;

// All-in-one: on from 1600 px, off below 1560; room under the board (measured with the board at its
// full size) gained at 60 px and lost below 48; each decided once resizing has paused 150 ms.
export const ALL_IN_ONE_ON = 1600;
export const ALL_IN_ONE_OFF = 1560;
export const ROOM_GAINED = 60;
export const ROOM_LOST = 48;
export const SETTLE_MS = 150;

export const wideEnough = (was: boolean, width: number) =>
  was ? width >= ALL_IN_ONE_OFF : width >= ALL_IN_ONE_ON;
export const roomUnderBoard = (had: boolean, freeHeight: number) =>
  had ? freeHeight >= ROOM_LOST : freeHeight >= ROOM_GAINED;

export interface Arrangement {
  placements: Placements;
  sizes: Sizes;
}
export interface AllInOneRecord {
  prev: Arrangement;
  applied: Placements;
}

export function allInOneArrangement(sizes: Sizes, room: boolean): Arrangement {
  return room
    ? {
        placements: { right: 'ref', bottom: 'rep', board: 'engine' },
        sizes: { ...sizes, right: 52, bottom: 36 },
      }
    : {
        placements: { right: 'ref', bottom: 'rep', top: 'engine' },
        sizes: { ...sizes, right: 52, bottom: 36, top: 24 },
      };
}

const samePlacements = (a: Placements, b: Placements) =>
  PLACES.every((place) => (a[place] ?? null) === (b[place] ?? null));

/**
 * Applies the all-in-one view. The first time the current arrangement becomes `prev`; afterwards it
 * is applied again only while the placements are still the applied ones and the room changed it, and
 * `prev` is never overwritten. Null: nothing to change.
 */
export function applyAllInOne(
  now: Arrangement,
  record: AllInOneRecord | null,
  room: boolean,
): { arrangement: Arrangement; record: AllInOneRecord } | null {
  if (!record) {
    const arrangement = allInOneArrangement(now.sizes, room);
    return { arrangement, record: { prev: now, applied: arrangement.placements } };
  }
  if (!samePlacements(now.placements, record.applied)) return null;
  const arrangement = allInOneArrangement(now.sizes, room);
  if (samePlacements(arrangement.placements, record.applied)) return null;
  return { arrangement, record: { prev: record.prev, applied: arrangement.placements } };
}

/** The older single side panel of the game page, placed where it stood when nothing newer is stored. */
export function migrateSplitPanel(stored: unknown, panel: unknown, place: unknown): Placements | null {
  if (stored !== null && stored !== undefined) return null;
  if (typeof panel !== 'string' || !['ref', 'rep', 'mine', 'col'].includes(panel)) return null;
  const target: Place =
    place === 'below' || place === 'bottom'
      ? 'bottom'
      : place === 'left' || place === 'top' || place === 'board'
        ? place
        : 'right';
  return { [target]: panel as ViewId };
}
