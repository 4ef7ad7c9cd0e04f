// A collection's game list answered from its kept rows: the filters a kept collection's page uses,
// and the paging of the server's answer.

export interface KeptRow {
  id: string;
  white?: string | null;
  black?: string | null;
  event?: string | null;
  site?: string | null;
  eco?: string | null;
  opening?: string | null;
  result?: string | null;
  gameType?: string | null;
  deletedAt?: string | null;
  [other: string]: unknown;
}

const ROW_FIELDS = [
  'white',
  'black',
  'whiteElo',
  'blackElo',
  'event',
  'site',
  'gameDate',
  'round',
  'result',
  'eco',
  'opening',
  'gameType',
  'moveCount',
] as const;

/** A list row made from a game's record (and its tree, for the count of moves in variations). */
export function rowOf(
  detail: { id: unknown; deletedAt?: unknown; [field: string]: unknown },
  moves: { isMainLine: boolean }[] = [],
): KeptRow {
  const row: KeptRow = { id: String(detail.id) };
  for (const f of ROW_FIELDS) row[f] = (detail[f] ?? null) as never;
  row.variantMoveCount = moves.filter((n) => !n.isMainLine).length;
  row.deletedAt = (detail.deletedAt ?? null) as string | null;
  return row;
}

export interface ListPage {
  total: number;
  page: number;
  limit: number;
  pages: number;
  games: KeptRow[];
}

// Accents off and lower case, so that "Café" finds "cafe".
const fold = (text: string) => text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();

function wholeNumber(text: string | null, fallback: number): number {
  const n = text === null || text.trim() === '' ? NaN : Math.floor(Number(text));
  return Number.isFinite(n) ? n : fallback;
}

export function queryRows(rows: KeptRow[], query: URLSearchParams): ListPage {
  const showDeleted = query.get('showDeleted');
  let kept = rows.filter((r) => (showDeleted === 'only' ? !!r.deletedAt : showDeleted ? true : !r.deletedAt));
  const search = fold(query.get('search') ?? '')
    .split(/\s+/)
    .filter(Boolean);
  if (search.length) {
    kept = kept.filter((r) => {
      const text = fold([r.white, r.black, r.event, r.site, r.eco, r.opening].filter(Boolean).join(' '));
      return search.every((word) => text.includes(word));
    });
  }
  for (const field of ['result', 'gameType'] as const) {
    const wanted = query.get(field);
    if (wanted) kept = kept.filter((r) => r[field] === wanted);
  }
  const limit = Math.max(1, wholeNumber(query.get('limit'), 50));
  const pages = Math.max(1, Math.ceil(kept.length / limit));
  const page = Math.min(pages, Math.max(1, wholeNumber(query.get('page'), 1)));
  return { total: kept.length, page, limit, pages, games: kept.slice((page - 1) * limit, page * limit) };
}
