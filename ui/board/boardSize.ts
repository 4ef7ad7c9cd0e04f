// How large the board is drawn: the largest multiple of 8 pixels (every square a whole number of
// pixels) that fits the room the layout leaves, and no larger than the size the user dragged it to.
import { BOARD_SIZE } from '../core/prefs';

export const MIN_BOARD = BOARD_SIZE.least;
export const SIZE_STEP = BOARD_SIZE.step;

export function fitBoardSize(room: { width: number; height: number }, chosen: number | null): number {
  const fits = Math.min(room.width, room.height, chosen ?? Infinity);
  const size = Math.floor(fits / SIZE_STEP) * SIZE_STEP;
  return Math.max(MIN_BOARD, size);
}
