// How large the board is drawn: the largest multiple of 8 pixels (every square a whole number of
// pixels) that fits the room the layout leaves, and no larger than the size the user dragged it to.
export const MIN_BOARD = 200;
export const SIZE_STEP = 8;

export function fitBoardSize(room: { width: number; height: number }, chosen: number | null): number {
  const fits = Math.min(room.width, room.height, chosen ?? Infinity);
  const size = Math.floor(fits / SIZE_STEP) * SIZE_STEP;
  return Math.max(MIN_BOARD, size);
}

/** A remembered size read back: a positive whole number of pixels, else none. */
export function readChosenSize(stored: string | null): number | null {
  if (!stored || !/^\d+$/.test(stored)) return null;
  const size = Number(stored);
  return size >= MIN_BOARD ? size : null;
}
