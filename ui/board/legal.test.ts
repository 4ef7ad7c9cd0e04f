import { describe, expect, it } from 'vitest';
import { loadChessCoreForTests } from '../core/chess/testing';
import { gestureMove, legalDests, sanOf, typedMove } from './legal';

await loadChessCoreForTests();

const castling = 'r3k2r/pppq1ppp/2n2n2/4p3/4P3/2N2N2/PPPQ1PPP/R3K2R w KQkq - 0 1';
const promotion = '8/4P1k1/8/8/8/8/6K1/8 w - - 0 1';

describe('board moves from the chess core', () => {
  it('offers the rook squares for castling besides the usual squares', () => {
    expect(legalDests(castling).get('e1')?.sort()).toEqual(['c1', 'd1', 'e2', 'f1', 'g1', 'h1', 'a1'].sort());
  });
  it.each([
    [
      'king on its own h1 rook plays O-O',
      castling,
      'e1',
      'h1',
      { move: { from: 'e1', to: 'g1' }, needsPiece: false },
      'O-O',
    ],
    [
      'king on its own a1 rook plays O-O-O',
      castling,
      'e1',
      'a1',
      { move: { from: 'e1', to: 'c1' }, needsPiece: false },
      'O-O-O',
    ],
    [
      'a pawn on the last rank needs a piece',
      promotion,
      'e7',
      'e8',
      { move: { from: 'e7', to: 'e8' }, needsPiece: true },
      null,
    ],
    ['an illegal move is no move', castling, 'e1', 'e3', null, null],
  ])('%s', (_name, fen, from, to, expected, san) => {
    const got = gestureMove(fen, from, to);
    expect(got).toEqual(expected);
    if (got && san) expect(sanOf(fen, got.move)).toBe(san);
  });
  it('writes the promotion piece chosen', () => {
    expect(sanOf(promotion, { from: 'e7', to: 'e8', promotion: 'n' })).toBe('e8=N+');
  });
});

describe('moves typed as text', () => {
  const start = 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1';
  const capture = 'rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2';
  it.each([
    [start, 'Nf3', { from: 'g1', to: 'f3' }],
    [start, ' e4 ', { from: 'e2', to: 'e4' }],
    [start, 'g1f3', { from: 'g1', to: 'f3' }],
    [start, 'e2-e4', { from: 'e2', to: 'e4' }],
    [capture, 'exd5', { from: 'e4', to: 'd5' }],
    [capture, 'ed5', { from: 'e4', to: 'd5' }],
    [castling, 'O-O', { from: 'e1', to: 'g1' }],
    [castling, '0-0-0', { from: 'e1', to: 'c1' }],
    [promotion, 'e8=Q+', { from: 'e7', to: 'e8', promotion: 'q' }],
    [promotion, 'e8N', { from: 'e7', to: 'e8', promotion: 'n' }],
    [promotion, 'e7e8r', { from: 'e7', to: 'e8', promotion: 'r' }],
    [start, 'Nf4', null],
    [start, 'e5', null],
    [start, 'nf3', null],
    [promotion, 'e8', null],
    [promotion, 'e7e8', null],
    [start, '', null],
    [start, 'hello', null],
  ])('%s: %j → %j', (fen, text, move) => {
    expect(typedMove(fen, text)).toEqual(move);
  });
});
