import { describe, expect, it } from 'vitest';
import type { NodeRecord } from '../../core/chess';
import { followedMove, lastMainLineId } from './useGameNavigation';

const node = (id: string, parentId: string | null, isMainLine: boolean) =>
  ({ id, parentId, isMainLine }) as NodeRecord;

describe('following a live game’s newest move', () => {
  it('finds the last move of the main line, variations aside', () => {
    const nodes = [node('1', null, true), node('2', '1', true), node('u1', '2', false), node('3', '2', true)];
    expect(lastMainLineId(nodes)).toBe('3');
    expect(lastMainLineId([node('u1', null, false)])).toBeNull();
    expect(lastMainLineId([])).toBeNull();
  });

  it.each([
    ['moves on from the previous last move', '2', '2', '3', true, '3'],
    ['moves on from the start when there were no moves', null, null, '1', true, '1'],
    ['stays where the user went', 'u1', '2', '3', true, 'u1'],
    ['stays while following is off', '2', '2', '3', false, '2'],
    ['stays when the main line did not grow', '2', '2', '2', true, '2'],
  ])('%s', (_name, current, previous, last, following, expected) => {
    expect(followedMove(current, previous, last, following)).toBe(expected);
  });
});
