import { describe, expect, it } from 'vitest';
import { placedPieces } from './MiniBoard';

const cells = (fen: string, side: 'w' | 'b') =>
  placedPieces(fen, side)
    .map(({ piece, col, row }) => `${piece}@${col}${row}`)
    .sort();

describe('mini board placement', () => {
  it.each([
    // Black king on e5, queen d1 and king e1: seen from White, rank 1 is the bottom row.
    ['8/8/8/4k3/8/8/8/3QK3 w - - 0 1', 'w', ['bK@43', 'wK@47', 'wQ@37']],
    // Seen from Black the board turns round: e1 is top row, fourth column from the left.
    ['8/8/8/4k3/8/8/8/3QK3 w - - 0 1', 'b', ['bK@34', 'wK@30', 'wQ@40']],
    // Corners pin down both axes.
    ['r6K/8/8/8/8/8/8/k6R b - - 0 1', 'w', ['bK@07', 'bR@00', 'wK@70', 'wR@77']],
    ['r6K/8/8/8/8/8/8/k6R b - - 0 1', 'b', ['bK@70', 'bR@77', 'wK@07', 'wR@00']],
  ] as const)('%s seen from %s', (fen, side, expected) => {
    expect(cells(fen, side)).toEqual(expected);
  });

  it('draws nothing for what is not a piece, and nothing past the eighth file', () => {
    expect(cells('8/8/8/8/8/8/8/7KQ w - - 0 1', 'w')).toEqual(['wK@77']);
    expect(cells('x7/8/8/8/8/8/8/8 w - - 0 1', 'w')).toEqual([]);
    expect(cells('', 'w')).toEqual([]);
  });
});
