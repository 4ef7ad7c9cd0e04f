import { describe, expect, it } from 'vitest';
import { offeredViewsAfter, repMoveDepthFrom } from './prefsRules';

describe('repertoire depth as typed', () => {
  it.each([
    ['10', 10],
    [' 1 ', 1],
    ['50', 50],
    ['0', null],
    ['51', null],
    ['', null],
    ['-3', null],
    ['12.5', null],
    ['1e1', null],
    ['ten', null],
  ])('%j → %s', (text, depth) => {
    expect(repMoveDepthFrom(text)).toBe(depth);
  });
});

describe('layouts offered', () => {
  it.each([
    [['cards', 'compact'], 'cards', false, ['compact']],
    [['compact'], 'cards', true, ['cards', 'compact']],
    [['cards'], 'cards', false, ['cards']],
    [['compact'], 'compact', false, ['compact']],
    [['cards'], 'compact', true, ['cards', 'compact']],
  ] as const)('%j, %s set to %s → %j', (offered, view, on, next) => {
    expect(offeredViewsAfter([...offered], view, on)).toEqual(next);
  });
});
