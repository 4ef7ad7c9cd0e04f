import { describe, expect, it } from 'vitest';
import type { NodeRecord } from '../core/chess';
import { sharedNodeId } from './sharedGame';

const node = (id: string, fen: string, isMainLine: boolean) =>
  ({ id, fen, isMainLine }) as unknown as NodeRecord;
const afterE4 = 'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1';
const afterE4E5 = 'rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2';
// 1. Nf3 e5 2. e4 reaches the position after 1. e4 e5 by another order.
const transposed = 'rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2';

describe('the move a shared link opens at', () => {
  const nodes = [
    node('1', afterE4, true),
    node('2', afterE4E5, true),
    node('3', transposed, false),
    node('9', afterE4E5.replace(' 0 2', ' 4 9'), false),
  ];
  it.each([
    ['no position: the start', null, null],
    ['the position of a main-line move', afterE4, '1'],
    ['the same position with other move counters, main line first', afterE4E5.replace(' 0 2', ' 7 30'), '2'],
    ['a variation only', transposed, '3'],
    ['a position no move reaches any more: the start', '8/8/8/8/8/8/8/K6k w - - 0 1', null],
  ])('%s', (_what, fen, expected) => {
    expect(sharedNodeId(nodes, fen)).toBe(expected);
  });
});
