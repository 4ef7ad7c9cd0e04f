// Where the collections screens keep their view: filters of the list page and each collection's
// list state for the browser session, the hidden columns on this device.
import { readJson, readKey, writeKey } from '../../core/storage';
import {
  COLUMNS,
  DEFAULT_HOME_FILTERS,
  TYPE_FILTERS,
  type Column,
  type HomeFilters,
  type SortDir,
} from './rules';

export const PAGE_SIZES = [25, 50, 100, 200] as const;
export const DEFAULT_PAGE_SIZE = 100;

export type DeletedFilter = 'hide' | 'only' | 'all';

export interface ListView {
  page: number;
  limit: number;
  search: string;
  eco: string;
  result: string;
  gameType: string;
  sortBy: string | null;
  sortDir: SortDir;
  // The user clicked a column: the collection's stored order no longer applies.
  userSorted: boolean;
  minElo: string;
  repId: string;
  tagId: string;
  fen: string;
  deleted: DeletedFilter;
  analysis: boolean;
  model: boolean;
  advancedOpen: boolean;
  scrollY: number;
}

export const DEFAULT_LIST_VIEW: ListView = {
  page: 1,
  limit: DEFAULT_PAGE_SIZE,
  search: '',
  eco: '',
  result: '',
  gameType: '',
  sortBy: null,
  sortDir: 'desc',
  userSorted: false,
  minElo: '',
  repId: '',
  tagId: '',
  fen: '',
  deleted: 'hide',
  analysis: true,
  model: true,
  advancedOpen: false,
  scrollY: 0,
};

const HOME_KEY = 'collectionsHomeFilters';
const listKey = (id: string) => `collectionView:${id}`;
// Device storage of this user (cleared at sign-in and sign-out with the other per-user keys).
const HIDDEN_KEY = 'vkGameColumns';
const VIEW_MODE_KEY = 'collections.viewMode';

export function readHomeFilters(): HomeFilters {
  const stored = readJson<Partial<HomeFilters>>(HOME_KEY, 'session') ?? {};
  return {
    type: TYPE_FILTERS.includes(stored.type as never) ? stored.type! : DEFAULT_HOME_FILTERS.type,
    tagId: typeof stored.tagId === 'string' ? stored.tagId : null,
    search: typeof stored.search === 'string' ? stored.search : '',
    zones: {
      active: stored.zones?.active !== false,
      library: stored.zones?.library === true,
    },
  };
}
export const writeHomeFilters = (f: HomeFilters) => writeKey(HOME_KEY, JSON.stringify(f), 'session');

export function readListView(id: string): ListView {
  const stored = readJson<Partial<ListView>>(listKey(id), 'session') ?? {};
  const view = { ...DEFAULT_LIST_VIEW, ...stored };
  if (!PAGE_SIZES.includes(view.limit as never)) view.limit = DEFAULT_PAGE_SIZE;
  if (!['hide', 'only', 'all'].includes(view.deleted)) view.deleted = 'hide';
  if (!Number.isInteger(view.page) || view.page < 1) view.page = 1;
  return view;
}
export const writeListView = (id: string, v: ListView) => writeKey(listKey(id), JSON.stringify(v), 'session');

export function readHiddenColumns(): Set<Column> {
  const stored = readJson<unknown>(HIDDEN_KEY);
  return new Set(Array.isArray(stored) ? COLUMNS.filter((c) => stored.includes(c)) : []);
}
export const writeHiddenColumns = (hidden: ReadonlySet<Column>) =>
  writeKey(HIDDEN_KEY, JSON.stringify([...hidden]));

// Clearing filters keeps the search, the page size and the order, and goes back to page 1.
export const clearedFilters = (v: ListView): ListView => ({
  ...v,
  result: '',
  gameType: '',
  minElo: '',
  repId: '',
  tagId: '',
  eco: '',
  fen: '',
  deleted: 'hide',
  page: 1,
});

// The game list request for a view: only the filters that are set.
export function listQuery(
  v: ListView,
  options: { repertoire: boolean; repMoveDepth: number },
): Record<string, string | number | boolean> {
  const q: Record<string, string | number | boolean> = { page: v.page, limit: v.limit };
  const texts = { search: v.search.trim(), eco: v.eco.trim(), result: v.result, gameType: v.gameType };
  for (const [k, val] of Object.entries(texts)) if (val) q[k] = val;
  if (v.minElo.trim() && Number(v.minElo) > 0) q.minElo = Number(v.minElo);
  if (v.userSorted && v.sortBy) {
    q.sortBy = v.sortBy;
    q.sortDir = v.sortDir;
  }
  if (v.repId) {
    q.repId = v.repId;
    q.repMoveDepth = options.repMoveDepth;
  }
  if (v.deleted !== 'hide') q.showDeleted = v.deleted;
  if (options.repertoire && v.analysis) q.analysis = true;
  if (options.repertoire && v.model) q.model = true;
  if (v.tagId) q.tagId = v.tagId;
  if (v.fen.trim()) q.fen = v.fen.trim();
  return q;
}

export type CollectionsView = 'cards' | 'compact' | 'grid';
export function readViewMode(): CollectionsView | null {
  const v = readKey(VIEW_MODE_KEY);
  return v === 'cards' || v === 'compact' || v === 'grid' ? v : null;
}
export const writeViewMode = (v: CollectionsView) => writeKey(VIEW_MODE_KEY, v);

// The preferences record keeps the layout for every device (`cards` or `compact`); this device
// remembers only whether its `cards` are shown as the grid.
export function chosenViewMode(onDevice: CollectionsView | null, preference: string): CollectionsView {
  if (preference === 'compact') return 'compact';
  if (preference === 'cards') return onDevice === 'grid' ? 'grid' : 'cards';
  return onDevice ?? 'cards';
}
export const viewModePreference = (v: CollectionsView): 'cards' | 'compact' =>
  v === 'compact' ? 'compact' : 'cards';
