// A sideways swipe on the board steps through the moves (touch screens).

export interface Swipe {
  dx: number;
  dy: number;
  ms: number;
}

/** Left goes to the next move, right to the previous one; anything else is not a swipe. */
export function readSwipe({ dx, dy, ms }: Swipe): 'next' | 'previous' | null {
  if (ms > 700 || Math.abs(dx) < 60 || Math.abs(dx) < 1.8 * Math.abs(dy)) return null;
  return dx < 0 ? 'next' : 'previous';
}
