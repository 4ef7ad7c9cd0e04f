// Rules of the opening reference panels, apart from their components: the speed switch, the order and
// folding of the moves table, how counts and players read, the preview line and ECO families.
import familiesTable from '../../../data/eco/families.tsv?raw';
import { Chess, plyNumbers } from '../../core/chess';
import { formatNumber } from '../../core/i18n';
import type { PositionFilters } from '../../core/api/positions';

export interface TopPlayer {
  name: string;
  elo?: number | null;
}

export interface FeaturedGame {
  gameId: string;
  white?: string;
  black?: string;
  whiteElo?: number | null;
  blackElo?: number | null;
  result?: string;
  year?: number | null;
  event?: string;
  collection?: string;
  hasComments?: boolean;
}

export interface MoveRow {
  san: string;
  count: number;
  white: number;
  draws: number;
  black: number;
  topClassical?: TopPlayer[];
  topRapidBlitz?: TopPlayer[];
  firstYear?: number | null;
  lastYear?: number | null;
  topGames?: FeaturedGame[];
}

export interface PositionStats {
  found: boolean;
  total: number;
  white: number;
  draws: number;
  black: number;
  partial: boolean;
  nextMoves: MoveRow[];
}

// --- speed switch ---------------------------------------------------------------------------------

export interface Speeds {
  classical: boolean;
  rapidBlitz: boolean;
}
export const ALL_SPEEDS: Speeds = { classical: true, rapidBlitz: true };

/** Both lit: a click keeps only the other; the only lit one stays lit; an unlit one lights both. */
export function toggleSpeed(speeds: Speeds, clicked: keyof Speeds): Speeds {
  if (speeds.classical && speeds.rapidBlitz) return { ...speeds, [clicked]: false };
  if (speeds[clicked]) return speeds;
  return ALL_SPEEDS;
}

export function gameTypeOf(speeds: Speeds): 'classical' | 'rapid,blitz' | undefined {
  if (speeds.classical && speeds.rapidBlitz) return undefined;
  return speeds.classical ? 'classical' : 'rapid,blitz';
}

// --- moves table ----------------------------------------------------------------------------------

export type MoveSortKey = 'count' | 'white' | 'draws' | 'black';
export interface MoveSort {
  key: MoveSortKey;
  dir: 'asc' | 'desc';
}
export const DEFAULT_MOVE_SORT: MoveSort = { key: 'count', dir: 'desc' };

/** The same key again reverses; another key starts descending. */
export const nextMoveSort = (current: MoveSort, key: MoveSortKey): MoveSort =>
  current.key === key ? { key, dir: current.dir === 'desc' ? 'asc' : 'desc' } : { key, dir: 'desc' };

const share = (row: MoveRow, key: MoveSortKey): number =>
  key === 'count' ? row.count : row.count > 0 ? row[key] / row.count : 0;

/** Rows by the chosen key; ties by number of games (descending), then SAN. */
export function sortMoves(rows: readonly MoveRow[], sort: MoveSort): MoveRow[] {
  const sign = sort.dir === 'desc' ? -1 : 1;
  return [...rows].sort(
    (a, b) =>
      sign * (share(a, sort.key) - share(b, sort.key)) || b.count - a.count || a.san.localeCompare(b.san),
  );
}

export const SHOWN_MOVES = 7;

/** The first rows, and the rest summed into one "…" row (null when nothing is left over). */
export function foldMoves(rows: readonly MoveRow[]): {
  shown: MoveRow[];
  others: MoveRow[];
  sum: MoveRow | null;
} {
  const shown = rows.slice(0, SHOWN_MOVES);
  const others = rows.slice(SHOWN_MOVES);
  if (others.length === 0) return { shown, others, sum: null };
  const sum = others.reduce(
    (acc, r) => ({
      ...acc,
      count: acc.count + r.count,
      white: acc.white + r.white,
      draws: acc.draws + r.draws,
      black: acc.black + r.black,
    }),
    { san: '…', count: 0, white: 0, draws: 0, black: 0 } as MoveRow,
  );
  return { shown, others, sum };
}

/** A rounded percentage of a whole; an empty whole is 0 %. */
export const percent = (part: number, whole: number): number =>
  whole > 0 ? Math.round((part / whole) * 100) : 0;

/** The compact layout's counts: from 10,000 whole thousands (`45 k`), from a million millions cut to
 * one decimal (`1.2 M`). */
export function compactCount(n: number): string {
  if (n >= 1_000_000) return `${(Math.floor(n / 100_000) / 10).toFixed(1)} M`;
  if (n >= 10_000) return `${Math.floor(n / 1000)} k`;
  return String(n);
}

/** A count as a panel shows it: abbreviated in the compact layout, whole (grouped) otherwise. */
export const countText = (n: number, compact: boolean, lang?: string): string =>
  compact ? compactCount(n) : formatNumber(n, lang);

/** The part before a comma, else the last word. */
export function surname(name: string): string {
  const trimmed = name.trim();
  const comma = trimmed.indexOf(',');
  if (comma >= 0) return trimmed.slice(0, comma).trim();
  const words = trimmed.split(/\s+/);
  return words[words.length - 1] ?? '';
}

export function yearsText(first?: number | null, last?: number | null): string {
  if (!first && !last) return '';
  if (!first || !last || first === last) return String(first || last);
  return `${first}–${last}`;
}

// --- player filter --------------------------------------------------------------------------------

export const PLAYER_SEARCH_MAX = 80;

/** Sent only when exactly one side is ticked: both (or neither) mean either side. */
export function playerSearchColor(white: boolean, black: boolean): 'white' | 'black' | undefined {
  if (white === black) return undefined;
  return white ? 'white' : 'black';
}

// --- player scope ---------------------------------------------------------------------------------

export const SINCE_YEAR_MIN = 1500;
export const MIN_ELO_MAX = 4000;
export type PlayerColor = 'both' | 'white' | 'black';

/** What the player scope's fields hold, as typed. */
export interface PlayerScopeDraft {
  name: string;
  color: PlayerColor;
  sinceYear: string;
  minElo: string;
}
export const EMPTY_PLAYER_SCOPE: PlayerScopeDraft = { name: '', color: 'both', sinceYear: '', minElo: '' };

/** A typed whole number within bounds: empty is none, anything else is refused. */
export function boundedWhole(text: string, min: number, max: number): { value: number | undefined } | null {
  const t = text.trim();
  if (!t) return { value: undefined };
  if (!/^\d{1,6}$/.test(t)) return null;
  const n = Number(t);
  return n >= min && n <= max ? { value: n } : null;
}

export interface PlayerScopeCheck {
  /** The scope to ask with, or null without a name. */
  scope: Extract<ExplorerScope, { kind: 'player' }> | null;
  /** The numbers asked: the typed ones when accepted, else the previous ones. */
  sinceYear?: number;
  minElo?: number;
  yearInvalid: boolean;
  eloInvalid: boolean;
}

/** The scope the fields make. A refused year or Elo keeps what was asked before (`previous`), so a
 * half-typed number changes nothing. */
export function playerScope(
  draft: PlayerScopeDraft,
  thisYear: number,
  previous: { sinceYear?: number; minElo?: number } = {},
): PlayerScopeCheck {
  const year = boundedWhole(draft.sinceYear, SINCE_YEAR_MIN, thisYear);
  const elo = boundedWhole(draft.minElo, 1, MIN_ELO_MAX);
  const name = draft.name.trim().slice(0, PLAYER_SEARCH_MAX);
  const sinceYear = year ? year.value : previous.sinceYear;
  const minElo = elo ? elo.value : previous.minElo;
  const color = draft.color === 'both' ? undefined : draft.color;
  return {
    scope: name ? { kind: 'player', players: [name], color, sinceYear, minElo } : null,
    sinceYear,
    minElo,
    yearInvalid: !year,
    eloInvalid: !elo,
  };
}

// --- games lists ----------------------------------------------------------------------------------

export type GameSortColumn = 'date' | 'white' | 'black' | 'whiteElo' | 'blackElo' | 'result' | 'event';
export interface GameSort {
  sort: GameSortColumn;
  dir: 'asc' | 'desc';
}
export const DEFAULT_GAME_SORT: GameSort = { sort: 'date', dir: 'desc' };
const ASCENDING_FIRST: readonly GameSortColumn[] = ['white', 'black', 'event', 'result'];

/** Names, event and result start ascending, other columns descending; the same column reverses. */
export const nextGameSort = (current: GameSort, column: GameSortColumn): GameSort =>
  current.sort === column
    ? { sort: column, dir: current.dir === 'asc' ? 'desc' : 'asc' }
    : { sort: column, dir: ASCENDING_FIRST.includes(column) ? 'asc' : 'desc' };

export const GAMES_PAGE = 25;

/** A move's featured games stand until the list has to be asked for. */
export const moveGamesPaged = (o: {
  sorted: boolean;
  more: boolean;
  filtered: boolean;
  featured: number;
}): boolean => o.sorted || o.more || o.filtered || o.featured === 0;

/** The "Move" column says something only when the games do not all continue alike. */
export function showNextMove(games: readonly { nextSan?: string | null }[]): boolean {
  return new Set(games.map((g) => g.nextSan ?? '')).size > 1;
}

// --- preview line ---------------------------------------------------------------------------------

export const PREVIEW_PLIES = 6;

/** The hovered move and, position by position, the most played reply, up to six moves, numbered.
 * `mostPlayed` answers a position's most played move, or null where none was played. */
export async function previewLine(
  fen: string,
  san: string,
  mostPlayed: (fen: string) => Promise<string | null>,
): Promise<string> {
  const board = new Chess(fen);
  const sans: string[] = [];
  try {
    let next: string | null = san;
    while (next && sans.length < PREVIEW_PLIES) {
      try {
        board.move(next);
      } catch {
        break;
      }
      sans.push(next);
      if (sans.length < PREVIEW_PLIES) next = await mostPlayed(board.fen());
    }
  } finally {
    board.dispose();
  }
  const plies = plyNumbers(fen, sans.length);
  return sans
    .map((s, i) => {
      const ply = plies[i]!;
      if (ply.white) return `${ply.number}. ${s}`;
      return i === 0 ? `${ply.number}... ${s}` : s;
    })
    .join(' ');
}

/** The most played move of an answer. */
export const topMove = (stats: PositionStats | null | undefined): string | null =>
  stats?.nextMoves.length ? sortMoves(stats.nextMoves, DEFAULT_MOVE_SORT)[0]!.san : null;

// --- ECO families ---------------------------------------------------------------------------------

export interface EcoFamily {
  key: string;
  name: string;
  range: string;
}

const FAMILIES = familiesTable
  .split('\n')
  .filter((line) => line.trim() && !line.startsWith('#'))
  .map((line) => {
    const [first = '', last = '', name = ''] = line.split('\t');
    return { first, last, name: name.trim() };
  });

/** The family of an ECO code: its first three characters upper-cased, looked up in the ranges; a code
 * outside them is its own family. */
export function ecoFamily(code: string): EcoFamily {
  const eco = code.trim().slice(0, 3).toUpperCase();
  const range = FAMILIES.find((f) => f.first <= eco && eco <= f.last);
  if (!range) return { key: eco, name: eco, range: eco };
  return {
    key: range.first,
    name: range.name,
    range: range.first === range.last ? range.first : `${range.first}–${range.last}`,
  };
}

export const ECO_FAMILY_COUNT = FAMILIES.length;

export interface EcoTally {
  eco: string;
  games: number;
  wins: number;
  draws: number;
  losses: number;
}
export interface FamilyTally extends EcoFamily {
  games: number;
  wins: number;
  draws: number;
  losses: number;
  /** The exact code met most often. */
  eco: string;
}

/** Tallies by code summed by family, the commonest exact code kept, families by number of games. */
export function groupByFamily(rows: readonly EcoTally[]): FamilyTally[] {
  const families = new Map<string, FamilyTally & { codes: Map<string, number> }>();
  for (const row of rows) {
    const family = ecoFamily(row.eco);
    const entry = families.get(family.key) ?? {
      ...family,
      games: 0,
      wins: 0,
      draws: 0,
      losses: 0,
      eco: '',
      codes: new Map<string, number>(),
    };
    entry.games += row.games;
    entry.wins += row.wins;
    entry.draws += row.draws;
    entry.losses += row.losses;
    const code = row.eco.trim().toUpperCase();
    entry.codes.set(code, (entry.codes.get(code) ?? 0) + row.games);
    families.set(family.key, entry);
  }
  return [...families.values()]
    .map(({ codes, ...f }) => ({
      ...f,
      eco: [...codes].sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0]))[0]![0],
    }))
    .sort((a, b) => b.games - a.games || a.key.localeCompare(b.key));
}

// --- repertoire panel -----------------------------------------------------------------------------

export interface RepertoireGame {
  gameId: string;
  moveSan?: string | null;
  white?: string;
  black?: string;
  whiteElo?: number | null;
  blackElo?: number | null;
  year?: number | null;
  event?: string;
  result?: string;
}
export interface RepertoireEntry {
  id: string;
  name?: string;
  shortName?: string;
  isRepertoireWhite?: boolean;
  isRepertoireBlack?: boolean;
  isModel?: boolean;
  /** All its games that reach the position; `games` may list only the first of them. */
  gameCount?: number;
  games?: RepertoireGame[];
}
export interface RepertoireSides {
  white: boolean;
  black: boolean;
}

const isCloudEntry = (e: RepertoireEntry) => e.id.startsWith('cloud:');
const ofLitSide = (e: RepertoireEntry, lit: RepertoireSides) =>
  !e.isModel && ((lit.white && !!e.isRepertoireWhite) || (lit.black && !!e.isRepertoireBlack));

/** The games of each colour's repertoires that reach the position. */
export function repertoireCounts(entries: readonly RepertoireEntry[]): { white: number; black: number } {
  const count = (side: 'isRepertoireWhite' | 'isRepertoireBlack') =>
    entries
      .filter((e) => !e.isModel && e[side])
      .reduce((n, e) => n + (typeof e.gameCount === 'number' ? e.gameCount : (e.games?.length ?? 0)), 0);
  return { white: count('isRepertoireWhite'), black: count('isRepertoireBlack') };
}

export type RepertoireView =
  | { kind: 'moves'; collectionIds: string[] }
  | { kind: 'games'; repertoire: RepertoireEntry[]; models: RepertoireEntry[] }
  | { kind: 'none' };

/** Local repertoires of a lit colour make a moves table over them; else their games, the model games
 * apart; nothing matching says so. */
export function repertoireView(entries: readonly RepertoireEntry[], lit: RepertoireSides): RepertoireView {
  const local = entries.filter((e) => ofLitSide(e, lit) && !isCloudEntry(e));
  if (local.length) return { kind: 'moves', collectionIds: local.map((e) => e.id) };
  const repertoire = entries.filter((e) => ofLitSide(e, lit) && e.games?.length);
  const models = entries.filter((e) => e.isModel && e.games?.length);
  if (!repertoire.length && !models.length) return { kind: 'none' };
  return { kind: 'games', repertoire, models };
}

// --- queries --------------------------------------------------------------------------------------

export type ExplorerScope =
  | { kind: 'reference' }
  | { kind: 'player'; players: string[]; color?: 'white' | 'black'; sinceYear?: number; minElo?: number }
  | { kind: 'mine' }
  | { kind: 'collections'; ids: string[]; anyLine?: boolean };

/** What a scope adds to a query. */
export function scopeFilters(scope: ExplorerScope): Omit<PositionFilters, 'fen'> {
  switch (scope.kind) {
    case 'reference':
      return { source: { referenceOnly: true } };
    case 'player':
      return {
        source: { referenceOnly: true },
        players: scope.players,
        playerColor: scope.color ?? 'both',
        sinceYear: scope.sinceYear,
        minElo: scope.minElo,
      };
    case 'mine':
      return { source: { myGames: true } };
    case 'collections':
      return { source: { databaseIds: scope.ids }, anyLine: scope.anyLine };
  }
}

/** A move as the server names it in a games query: squares and promotion, from the position. */
export function sanToUci(fen: string, san: string): string | null {
  const board = new Chess(fen);
  try {
    const m = board.move(san);
    return `${m.from}${m.to}${m.promotion ?? ''}`;
  } catch {
    return null;
  } finally {
    board.dispose();
  }
}

export interface GamesAsk {
  fen: string;
  scope: ExplorerScope;
  /** A move's games: the games that played it here, exactly those its row counts. */
  san?: string;
  sort: GameSort;
  page: number;
  gameType?: string;
  playerSearch?: string;
  playerSearchColor?: 'white' | 'black';
}

export function gamesFilters(ask: GamesAsk): PositionFilters {
  const move = ask.san ? sanToUci(ask.fen, ask.san) : null;
  return {
    ...scopeFilters(ask.scope),
    fen: ask.fen,
    ...(move ? { move } : {}),
    offset: ask.page * GAMES_PAGE,
    limit: GAMES_PAGE,
    meta: true,
    sort: ask.sort.sort,
    dir: ask.sort.dir,
    gameType: ask.gameType,
    playerSearch: ask.playerSearch || undefined,
    playerSearchColor: ask.playerSearch ? ask.playerSearchColor : undefined,
  };
}

export interface StatsAsk {
  fen: string;
  scope: ExplorerScope;
  gameType?: string;
  playerSearch?: string;
  playerSearchColor?: 'white' | 'black';
}

export const statsFilters = (ask: StatsAsk): PositionFilters => ({
  ...scopeFilters(ask.scope),
  fen: ask.fen,
  gameType: ask.gameType,
  playerSearch: ask.playerSearch || undefined,
  playerSearchColor: ask.playerSearch ? ask.playerSearchColor : undefined,
});

/** The id a panel's game opens under: cloud games through the cloud viewer. */
export const openableGameId = (gameId: string): string =>
  gameId.startsWith('cloud:') ? `online:${gameId.slice('cloud:'.length)}` : gameId;
