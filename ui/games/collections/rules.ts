// The rules the collections screens apply to what the server answers: kinds, zones, filters and
// order of the collections list; columns, sorting and selection of a game list.
import type { Collection, GameSummary } from '../../core/api/collections';
import { screenExists, type ScreenExists } from '../../shell/nav';
import { singleRoute, testRoute } from '../../training/exercises/routes';

// --- collections list ---------------------------------------------------------------------------

export const isTrainable = (c: Collection): boolean =>
  !!(c.isRepertoireWhite || c.isRepertoireBlack || c.isModel || c.category);

export const mayBeInLibrary = (c: Collection): boolean => !!c.isReference || isTrainable(c);

export const TYPE_FILTERS = [
  'all',
  'reference',
  'repWhite',
  'repBlack',
  'myGames',
  'model',
  'strategy',
  'tactics',
  'calculation',
  'endgames',
] as const;
export type TypeFilter = (typeof TYPE_FILTERS)[number];

export function matchesType(c: Collection, key: TypeFilter): boolean {
  switch (key) {
    case 'all':
      return true;
    case 'reference':
      return !!c.isReference;
    case 'repWhite':
      return !!c.isRepertoireWhite;
    case 'repBlack':
      return !!c.isRepertoireBlack;
    case 'myGames':
      return !!c.isMyGames;
    case 'model':
      return !!c.isModel;
    default:
      return c.category === key;
  }
}

// The kinds a collection's card names (a History collection is its own kind).
export function collectionKinds(c: Collection): TypeFilter[] {
  return TYPE_FILTERS.filter((k) => k !== 'all' && matchesType(c, k));
}

export interface Zones {
  active: boolean;
  library: boolean;
}

export const inLibrary = (c: Collection): boolean => mayBeInLibrary(c) && c.isActive === false;

export const inShownZone = (c: Collection, zones: Zones): boolean =>
  inLibrary(c) ? zones.library : zones.active;

// Accent-free lower case: what both the server's game search and these filters compare.
export const foldText = (text: string | null | undefined): string =>
  (text ?? '').normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();

export function matchesCollectionSearch(c: Collection, search: string): boolean {
  const needle = foldText(search.trim());
  if (!needle) return true;
  const haystack = [c.name, c.shortName, c.description, ...(c.tags ?? []).map((t) => t.name)]
    .map(foldText)
    .join('\n');
  return haystack.includes(needle);
}

export interface HomeFilters {
  type: TypeFilter;
  tagId: string | null;
  search: string;
  zones: Zones;
}

export const DEFAULT_HOME_FILTERS: HomeFilters = {
  type: 'all',
  tagId: null,
  search: '',
  zones: { active: true, library: false },
};

export function compareCollections(a: Collection, b: Collection, locale?: string): number {
  if (!!a.isStarred !== !!b.isStarred) return a.isStarred ? -1 : 1;
  return a.name.localeCompare(b.name, locale);
}

export function visibleCollections<T extends Collection>(list: T[], f: HomeFilters, locale?: string): T[] {
  return list
    .filter(
      (c) =>
        inShownZone(c, f.zones) &&
        matchesType(c, f.type) &&
        (!f.tagId || (c.tags ?? []).some((t) => String(t.id) === f.tagId)) &&
        matchesCollectionSearch(c, f.search),
    )
    .sort((a, b) => compareCollections(a, b, locale));
}

// Collections a user may write into, starred first and then by name.
export const writableCollections = (list: Collection[], locale?: string): Collection[] =>
  list
    .filter((c) => c.role === 'editor' || c.role === 'admin')
    .sort((a, b) => compareCollections(a, b, locale));

// --- game list: columns ---------------------------------------------------------------------------

export const COLUMNS = [
  'white',
  'whiteElo',
  'black',
  'blackElo',
  'result',
  'event',
  'collection',
  'date',
  'tags',
  'eco',
  'moves',
  'variations',
  'comments',
] as const;
export type Column = (typeof COLUMNS)[number];

// Columns the user may hide; the players stay.
export const OPTIONAL_COLUMNS: readonly Column[] = COLUMNS.filter((c) => c !== 'white' && c !== 'black');
// Those a collection page offers to hide: its own list never names the collection.
export const COLLECTION_PAGE_COLUMNS: readonly Column[] = OPTIONAL_COLUMNS.filter((c) => c !== 'collection');

// Blank, "-" or only question marks (dates: with their dots) counts as no data.
const blank = (v: string | null | undefined, allowDots = false): boolean => {
  const s = (v ?? '').trim();
  return s === '' || s === '-' || (allowDots ? /^[?.]+$/ : /^\?+$/).test(s);
};

const EMPTY: Record<Column, (g: GameSummary) => boolean> = {
  white: (g) => blank(g.white),
  black: (g) => blank(g.black),
  whiteElo: (g) => !g.whiteElo,
  blackElo: (g) => !g.blackElo,
  result: (g) => blank(g.result) || g.result?.trim() === '*',
  event: (g) => blank(g.event),
  // Only the game search's rows name their collection: a collection's own list leaves it out.
  collection: (g) => blank(g.collectionName),
  date: (g) => blank(g.gameDate, true),
  tags: (g) => !g.tags?.length,
  eco: (g) => blank(g.eco),
  moves: (g) => !g.moveCount,
  variations: (g) => !g.variantMoveCount || g.variantMoveCount <= 0,
  comments: (g) => !g.hasComments,
};

export const isEmptyCell = (column: Column, game: GameSummary): boolean => EMPTY[column](game);

// The columns shown for a page: not hidden by the user and with data on at least one row. When the
// players and the tournament are all empty the players stay, so a row is never left without a name.
export function shownColumns(games: GameSummary[], userHidden: ReadonlySet<Column>): Column[] {
  const hasData = (c: Column) => games.some((g) => !EMPTY[c](g));
  const keepPlayers = !hasData('white') && !hasData('black') && !hasData('event');
  return COLUMNS.filter((c) => {
    if (userHidden.has(c) && OPTIONAL_COLUMNS.includes(c)) return false;
    if ((c === 'white' || c === 'black') && keepPlayers) return true;
    return hasData(c);
  });
}

// --- game list: sorting ---------------------------------------------------------------------------

export const SORT_FIELDS: Partial<Record<Column, string>> = {
  white: 'white',
  whiteElo: 'whiteElo',
  black: 'black',
  blackElo: 'blackElo',
  result: 'result',
  event: 'event',
  date: 'gameDate',
  eco: 'eco',
  moves: 'moveCount',
};

export type SortDir = 'asc' | 'desc';
export interface Sort {
  sortBy: string | null;
  sortDir: SortDir;
}

// The order the server lists a collection in until the user sorts: the collection's stored order
// (ascending unless it says otherwise), else the newest games first. The headers show it.
export function listedOrder(stored: { sortBy?: string | null; sortDir?: SortDir | null }): Sort {
  if (stored.sortBy) return { sortBy: stored.sortBy, sortDir: stored.sortDir ?? 'asc' };
  return { sortBy: 'gameDate', sortDir: 'desc' };
}

// Numbers and dates read best from the largest or latest down, names and codes from A to Z.
const DESCENDING_FIRST: ReadonlySet<string> = new Set(['whiteElo', 'blackElo', 'gameDate', 'moveCount']);

export const firstSortDir = (field: string): SortDir => (DESCENDING_FIRST.has(field) ? 'desc' : 'asc');

// A new column starts in its own first direction; the same column turns the direction round.
export function toggleSort(current: Sort, field: string): Sort {
  if (current.sortBy === field)
    return { sortBy: field, sortDir: current.sortDir === 'desc' ? 'asc' : 'desc' };
  return { sortBy: field, sortDir: firstSortDir(field) };
}

// The fields of the Tools menu's stored order, in the order offered.
export const STORED_SORT_FIELDS = [
  'white',
  'black',
  'event',
  'gameDate',
  'result',
  'eco',
  'moveCount',
  'whiteElo',
  'blackElo',
  'importOrder',
] as const;

// --- game list: selection -------------------------------------------------------------------------

export interface Selection {
  ids: ReadonlySet<string>;
  anchor: string | null;
}

export const EMPTY_SELECTION: Selection = { ids: new Set(), anchor: null };

// The ids from `from` to `to` in page order, both included (either way round).
export function rangeBetween(order: readonly string[], from: string, to: string): string[] {
  const a = order.indexOf(from);
  const b = order.indexOf(to);
  if (a < 0 || b < 0) return b >= 0 ? [to] : [];
  const [lo, hi] = a <= b ? [a, b] : [b, a];
  return order.slice(lo, hi + 1);
}

export function toggleOne(sel: Selection, id: string): Selection {
  const ids = new Set(sel.ids);
  if (ids.has(id)) ids.delete(id);
  else ids.add(id);
  return { ids, anchor: id };
}

// Shift-click: the range from the last clicked row is added; without one it is a plain toggle.
export function extendTo(sel: Selection, order: readonly string[], id: string): Selection {
  if (!sel.anchor || !order.includes(sel.anchor)) return toggleOne(sel, id);
  const ids = new Set(sel.ids);
  for (const x of rangeBetween(order, sel.anchor, id)) ids.add(x);
  return { ids, anchor: id };
}

// Pressing on a row and dragging over others: the range replaces the selection, or is added to
// what was selected when the drag started with Ctrl/Cmd.
export function dragRange(
  base: ReadonlySet<string>,
  order: readonly string[],
  start: string,
  over: string,
  additive: boolean,
): Selection {
  const ids = new Set(additive ? base : []);
  for (const x of rangeBetween(order, start, over)) ids.add(x);
  return { ids, anchor: start };
}

// The header box: select the whole page, or clear it when all of it is selected.
export function togglePage(sel: Selection, order: readonly string[]): Selection {
  const all = order.length > 0 && order.every((id) => sel.ids.has(id));
  const ids = new Set(sel.ids);
  for (const id of order) {
    if (all) ids.delete(id);
    else ids.add(id);
  }
  return { ids, anchor: sel.anchor };
}

// Touch: a still press of this long starts selection mode.
export const LONG_PRESS_MS = 500;
export const LONG_PRESS_SLOP_PX = 10;

// --- bulk actions ----------------------------------------------------------------------------------

// The most frequent event among the selected games, to pre-fill the tournament edit.
export function mostFrequentEvent(games: GameSummary[]): string {
  const counts = new Map<string, number>();
  for (const g of games) {
    const e = (g.event ?? '').trim();
    if (!blank(e)) counts.set(e, (counts.get(e) ?? 0) + 1);
  }
  let best = '';
  let most = 0;
  for (const [e, n] of counts)
    if (n > most) {
      best = e;
      most = n;
    }
  return best;
}

// Only filled fields are sent: the others stay as they are.
export function filledFields(fields: Record<string, string>): Record<string, string> {
  return Object.fromEntries(
    Object.entries(fields)
      .map(([k, v]) => [k, v.trim()] as const)
      .filter(([, v]) => v !== ''),
  );
}

// --- game list: row entries --------------------------------------------------------------------

/** Whether a game's event names a tournament (its table can be asked for). */
export const hasEvent = (g: GameSummary): boolean => {
  const event = (g.event ?? '').trim();
  return event !== '' && !/^\?+$/.test(event);
};

/** An exercise collection's test in its drill, once the drills are built; null for other collections. */
export function exerciseTestRoute(
  c: Pick<Collection, 'category'>,
  collectionId: string,
  exists: ScreenExists = screenExists,
): string | null {
  if (!c.category) return null;
  const route = testRoute(c.category, collectionId);
  return exists(route) ? route : null;
}

/** The trainer's entries of a row: "Show me the line" and "Train" in repertoires, "Study" in model
 * games; only once the trainer's screens are built. */
export function trainingEntries(
  c: Pick<Collection, 'isRepertoireWhite' | 'isRepertoireBlack' | 'isModel' | 'category'>,
  gameId: string,
  exists: ScreenExists = screenExists,
  collectionId?: string,
): { labelKey: string; route: string }[] {
  // An exercise opens alone in its collection's drill.
  if (c.category && collectionId) {
    const single = singleRoute(c.category, collectionId, gameId);
    return exists(single) ? [{ labelKey: 'collections.trainExercise', route: single }] : [];
  }
  const learn = `/training/learn/${gameId}`;
  const repertoire = c.isRepertoireWhite || c.isRepertoireBlack;
  if (!(repertoire || c.isModel) || !exists(learn)) return [];
  return [
    ...(repertoire
      ? [
          { labelKey: 'collections.showLine', route: learn },
          { labelKey: 'collections.train', route: `/training/${gameId}` },
        ]
      : []),
    ...(c.isModel ? [{ labelKey: 'collections.study', route: learn }] : []),
  ];
}
