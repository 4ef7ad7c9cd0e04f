import { describe, expect, it } from 'vitest';
import { sameFields } from './shallowMemo';

describe('objects with the same fields', () => {
  const shared = { current: 1 };
  it.each([
    ['the same values', { a: 1, b: 'x', c: shared }, { a: 1, b: 'x', c: shared }, true],
    ['a changed value', { a: 1, b: 'x' }, { a: 2, b: 'x' }, false],
    ['an equal but other object', { c: { current: 1 } }, { c: { current: 1 } }, false],
    ['a field more', { a: 1 }, { a: 1, b: 2 }, false],
    ['a field less', { a: 1, b: 2 }, { a: 1 }, false],
    ['another field of the same count', { a: undefined }, { b: undefined }, false],
    ['NaN in both', { a: NaN }, { a: NaN }, true],
  ])('%s', (_, a, b, same) => {
    expect(sameFields<object>(a, b)).toBe(same);
  });
});
