import { describe, expect, it } from 'vitest';
import { clockText, localLastMoveAt, tileClocks } from './clocks';
import type { BoardTile } from './mosaic';

const base: BoardTile = {
  boardId: 'b',
  ref: { provider: 'pgn', roundId: 'r', gameIndex: 0 },
  fen: '8/8/8/8/8/8/8/K6k w - - 0 1',
  sideToMove: 'w',
  whiteClock: 10,
  blackClock: 300,
  lastMoveAt: 1_000_000,
};

describe('tile clocks', () => {
  it.each([
    ['4 s after the move', 4_000, { white: 6, black: 300, thinking: 4, running: true }],
    ['10 s after', 10_000, { white: 0, black: 300, thinking: 10, running: true }],
    ['past the flag it stays at zero', 25_000, { white: 0, black: 300, thinking: 25, running: true }],
  ])('runs the side to move’s clock: %s', (_name, after, expected) => {
    expect(tileClocks(base, 1_000_000, 1_000_000 + after)).toEqual(expected);
  });
  it.each([
    ['before the first move', { ...base, lastMoveAt: null }, null],
    ['once finished', { ...base, finished: true }, 1_000_000],
  ])('stands still %s', (_name, tile, lastMoveAt) => {
    expect(tileClocks(tile, lastMoveAt, 2_000_000)).toEqual({
      white: 10,
      black: 300,
      thinking: null,
      running: false,
    });
  });
  it('runs Black’s clock when Black is to move, and shows a missing clock as missing', () => {
    const tile = { ...base, sideToMove: 'b' as const, whiteClock: null };
    expect(tileClocks(tile, 0, 2_500)).toEqual({ white: null, black: 297.5, thinking: 2.5, running: true });
  });
  it('moves the last move onto the local clock by the answer’s delay', () => {
    expect(localLastMoveAt(base, 5_000_500, 5_000_000)).toBe(1_000_500);
    expect(localLastMoveAt({ ...base, lastMoveAt: undefined }, 1, 0)).toBeNull();
  });
  it.each([
    [6, '0:06'],
    [59.9, '0:59'],
    [600, '10:00'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [5025, '1:23:45'],
    [-3, '0:00'],
  ])('writes %d s as %s', (seconds, text) => {
    expect(clockText(seconds)).toBe(text);
  });
});
