import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createSymbolKeys, glyph, readSymbols, symbolPatch, toggleSymbol } from './symbols';

describe('symbols of a node', () => {
  it('reads quality and evaluation from either field', () => {
    expect(readSymbols({ nag: 16, nag2: 1 })).toEqual({ quality: 1, evaluation: 16 });
    expect(readSymbols({ nag: null, nag2: 2 })).toEqual({ quality: 2, evaluation: null });
    expect([glyph(18), glyph(19), glyph(99)]).toEqual(['+−', '−+', '']);
  });
  it.each([
    [{ quality: null, evaluation: 16 }, 1, { nag: 1, nag2: 16 }],
    [{ quality: 1, evaluation: 16 }, 1, { nag: null, nag2: 16 }],
    [{ quality: 1, evaluation: 16 }, 2, { nag: 2, nag2: 16 }],
    [{ quality: 1, evaluation: 16 }, 10, { nag: 1, nag2: 10 }],
    [{ quality: 1, evaluation: 10 }, 10, { nag: 1, nag2: null }],
  ])('toggling %j with %s gives %j', (current, code, expected) => {
    expect(toggleSymbol(current, code)).toEqual(expected);
  });
  it.each([
    // Only the toggled kind is sent: a quicker second symbol does not undo the first.
    [{ nag: null, nag2: null }, 1, { nag: 1 }],
    [{ nag: null, nag2: null }, 16, { nag2: 16 }],
    [{ nag: 1, nag2: 16 }, 16, { nag2: null }],
    [{ nag: 1, nag2: null }, 2, { nag: 2 }],
    // Kinds stored the other way round are put in place.
    [{ nag: 16, nag2: 1 }, 10, { nag: 1, nag2: 10 }],
    [{ nag: 16, nag2: null }, 2, { nag: 2, nag2: 16 }],
  ])('the patch for %j with %s is %j', (node, code, expected) => {
    expect(symbolPatch(node, code)).toEqual(expected);
  });
});

describe('symbol keys', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    [['!', '?'], 5],
    [['!', '!', '!'], 3],
    [['?', '?'], 4],
    [['?', '!'], 6],
    [['!'], 1],
  ] as const)('%j within 260 ms gives %s', (keys, code) => {
    const applied: [string, number][] = [];
    const symbolKeys = createSymbolKeys((id, c) => applied.push([id, c]));
    for (const k of keys) {
      symbolKeys.press('n1', k);
      vi.advanceTimersByTime(200);
    }
    expect(applied).toEqual([]);
    vi.advanceTimersByTime(60);
    expect(applied).toEqual([['n1', code]]);
  });

  it('restarts the buffer on another node and waits again after a pause', () => {
    const applied: [string, number][] = [];
    const symbolKeys = createSymbolKeys((id, c) => applied.push([id, c]));
    symbolKeys.press('n1', '!');
    symbolKeys.press('n2', '?');
    vi.advanceTimersByTime(260);
    expect(applied).toEqual([['n2', 2]]);
    symbolKeys.press('n2', '!');
    vi.advanceTimersByTime(300);
    symbolKeys.press('n2', '!');
    vi.advanceTimersByTime(300);
    expect(applied).toEqual([
      ['n2', 2],
      ['n2', 1],
      ['n2', 1],
    ]);
  });
});
