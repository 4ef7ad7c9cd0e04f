// A tile's clocks: the side to move's clock runs down from the last move, the other stands.
import type { BoardTile } from './mosaic';

/** `h:mm:ss` from one hour up, else `m:ss`. */
export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${sec}` : `${m}:${sec}`;
}

/** The tile's last move on the local clock: shifted by the difference between when the answer arrived
 * and the server's time in it. */
export function localLastMoveAt(
  tile: BoardTile,
  receivedAt: number,
  fetchedAt: number | undefined,
): number | null {
  if (tile.lastMoveAt == null) return null;
  return tile.lastMoveAt + (fetchedAt == null ? 0 : receivedAt - fetchedAt);
}

export interface TileClocks {
  white: number | null;
  black: number | null;
  /** Seconds the side to move has been thinking; null before the first move and once finished. */
  thinking: number | null;
  /** Whether the tile needs to tick every second. */
  running: boolean;
}

/** The clocks shown at `now` (local milliseconds). Before the first move (no last move time) nothing
 * runs: the stored values stand. */
export function tileClocks(tile: BoardTile, lastMoveAt: number | null, now: number): TileClocks {
  const white = tile.whiteClock ?? null;
  const black = tile.blackClock ?? null;
  if (tile.finished || lastMoveAt == null) return { white, black, thinking: null, running: false };
  const elapsed = Math.max(0, (now - lastMoveAt) / 1000);
  const run = (value: number | null) => (value == null ? null : Math.max(0, value - elapsed));
  return {
    white: tile.sideToMove === 'w' ? run(white) : white,
    black: tile.sideToMove === 'b' ? run(black) : black,
    thinking: elapsed,
    running: true,
  };
}
