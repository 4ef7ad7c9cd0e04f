// The live page's mosaic: one entry per followed player, the tile each shows, their order, the
// tiles kept while the server is still looking, and the header's counts. Rules only; LivePage draws.

export interface BoardRef {
  provider: string;
  roundId: string;
  gameIndex: number;
}

export interface BoardTile {
  boardId: string;
  ref: BoardRef;
  white?: string;
  black?: string;
  whiteElo?: number | null;
  blackElo?: number | null;
  tournament?: string;
  round?: string;
  fen: string;
  ply?: number;
  sideToMove: 'w' | 'b';
  lastMoveSan?: string | null;
  lastMoveUci?: string | null;
  /** Milliseconds on the server's clock; absent before the first move. */
  lastMoveAt?: number | null;
  whiteClock?: number | null;
  blackClock?: number | null;
  finished?: boolean;
  result?: string | null;
}

export interface BoardsAnswer {
  boards?: { player: string; boards: BoardTile[] }[];
  indexing?: { total: number; pending: number } | null;
  degraded?: boolean;
  degradedSources?: string[];
  fetchedAt?: number;
}

/** The tournament part of a player's card that decides the entry's state. */
export interface EntryEvent {
  ongoing?: boolean;
  rounds?: { round?: number | string; opponent?: string | null; result?: string | null }[];
}

export interface Entry {
  key: string;
  label: string;
  fideId?: number;
}

export type EntryState = 'live' | 'today' | 'finishedBoard' | 'tournament' | 'idle';
const STATE_ORDER: EntryState[] = ['live', 'today', 'finishedBoard', 'tournament', 'idle'];

export type Remembered = Record<string, BoardTile[]>;

/** The followed players, each once: those with a FIDE id first, then the names followed as text. */
export function mosaicEntries(followed: { fideId: number; name?: string }[], names: string[]): Entry[] {
  const out: Entry[] = [];
  const keys = new Set<string>();
  for (const f of followed) {
    const key = `fide:${f.fideId}`;
    if (keys.has(key)) continue;
    keys.add(key);
    out.push({ key, label: f.name?.trim() || `FIDE ${f.fideId}`, fideId: f.fideId });
  }
  for (const name of names) {
    if (!name || keys.has(name)) continue;
    keys.add(name);
    out.push({ key: name, label: name });
  }
  return out;
}

/** Each entry's tiles from an answer. While the server is still looking or its source is failing, an
 * entry that came back empty keeps what it showed; an answer without entries keeps everything. */
export function tilesFrom(answer: BoardsAnswer, remembered: Remembered): Remembered {
  const boards = answer.boards ?? [];
  if (boards.length === 0) return remembered;
  const unsure = !!answer.indexing?.pending || !!answer.degraded;
  const out: Remembered = {};
  for (const { player, boards: tiles } of boards) {
    out[player] = tiles.length === 0 && unsure && remembered[player] ? remembered[player] : tiles;
  }
  return out;
}

/** The round still to be played: an ongoing tournament whose last round has an opponent and no result. */
export function hasPendingRound(event: EntryEvent | null | undefined): boolean {
  if (!event?.ongoing || !event.rounds?.length) return false;
  const last = event.rounds[event.rounds.length - 1];
  return !!last?.opponent && !last.result;
}

export function entryState(tiles: BoardTile[], event: EntryEvent | null | undefined): EntryState {
  if (tiles.some((t) => !t.finished)) return 'live';
  if (hasPendingRound(event)) return 'today';
  if (tiles.length > 0) return 'finishedBoard';
  if (event?.ongoing) return 'tournament';
  return 'idle';
}

export interface MosaicItem {
  entry: Entry;
  state: EntryState;
  tile: BoardTile | null;
}

export interface MosaicOptions {
  hideFinished: boolean;
  hideEmpty: boolean;
  /** Entries the user hid in this view. */
  hidden: ReadonlySet<string>;
}

/** The mosaic in order: by state, then the newest latest game, then the label. An entry whose board is
 * already shown under an earlier entry is left out. */
export function buildMosaic(
  entries: Entry[],
  tiles: Remembered,
  cards: Record<string, { event?: EntryEvent | null; latestGameDate?: number | null }>,
  options: MosaicOptions,
): MosaicItem[] {
  const items = entries.map((entry) => {
    const own = tiles[entry.key] ?? [];
    const card = cards[entry.key];
    const unfinished = own.find((t) => !t.finished);
    const tile = unfinished ?? (options.hideFinished ? null : (own[0] ?? null));
    return { entry, state: entryState(own, card?.event), tile, latest: card?.latestGameDate ?? null };
  });
  items.sort(
    (a, b) =>
      STATE_ORDER.indexOf(a.state) - STATE_ORDER.indexOf(b.state) ||
      (b.latest ?? -Infinity) - (a.latest ?? -Infinity) ||
      a.entry.label.localeCompare(b.entry.label),
  );
  const seen = new Set<string>();
  const out: MosaicItem[] = [];
  for (const { entry, state, tile } of items) {
    if (options.hidden.has(entry.key)) continue;
    if (tile) {
      if (seen.has(tile.boardId)) continue;
      seen.add(tile.boardId);
    }
    if (options.hideEmpty && !tile) continue;
    out.push({ entry, state, tile });
  }
  return out;
}

export interface HeaderCounts {
  followed: number;
  live: number;
  pending: number;
  /** "Checking live tournaments: done of total", while the server is still looking. */
  checking: { done: number; total: number } | null;
}

export function headerCounts(
  entries: Entry[],
  tiles: Remembered,
  events: Record<string, EntryEvent | null | undefined>,
  answer: BoardsAnswer | null,
): HeaderCounts {
  const indexing = answer?.indexing;
  return {
    followed: entries.length,
    live: entries.filter((e) => (tiles[e.key] ?? []).some((t) => !t.finished)).length,
    pending: entries.filter((e) => hasPendingRound(events[e.key])).length,
    checking:
      indexing && indexing.pending > 0
        ? { done: indexing.total - indexing.pending, total: indexing.total }
        : null,
  };
}

/** The catalogue text of the lasting notice while the source is failing: Lichess is named only when it
 * is among the failing sources (a PGN feed can fail on its own). */
export function degradedNoticeKey(answer: BoardsAnswer | null): string | null {
  if (!answer?.degraded) return null;
  const lichess = (answer.degradedSources ?? []).some((s) => s.toLowerCase() === 'lichess');
  return lichess ? 'directe.degradedLichess' : 'directe.degraded';
}

/** A tile is 220 pixels wide; on windows narrower than 640 it takes the window less 52 (never below 220). */
export const tileWidth = (windowWidth: number): number =>
  windowWidth < 640 ? Math.max(220, windowWidth - 52) : 220;

/** The last move's arrow on a tile. */
export const LAST_MOVE_ARROW = 'rgba(255,170,0,0.8)';
