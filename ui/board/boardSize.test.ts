import { describe, expect, it } from 'vitest';
import { fitBoardSize } from './boardSize';

describe('the board size', () => {
  it.each([
    [{ width: 1000, height: 563 }, null, 560],
    [{ width: 611, height: 900 }, null, 608],
    [{ width: 1000, height: 1000 }, 517, 512],
    [{ width: 400, height: 300 }, 900, 296],
    [{ width: 90, height: 90 }, null, 200],
    [{ width: 1000, height: 1000 }, 120, 200],
  ])('room %j, chosen %s → %i px', (room, chosen, size) => {
    const got = fitBoardSize(room, chosen);
    expect(got).toBe(size);
    expect(got % 8).toBe(0);
  });
});
