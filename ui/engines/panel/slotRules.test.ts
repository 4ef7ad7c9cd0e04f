import { beforeAll, describe, expect, it } from 'vitest';
import { loadChessCoreForTests } from '../../core/chess/testing';
import {
  changedLineCount,
  contemptChoice,
  defaultLineCount,
  keptIds,
  maxLineCount,
  normalisedFen,
  toggledIds,
  withContempt,
} from './slotRules';
import { stripMoves } from './CompactStrip';

describe('switching engines', () => {
  it.each([
    [[], 'wasm', ['wasm']],
    [['wasm'], 'sf', ['wasm', 'sf']],
    [['wasm', 'sf', 'local:1'], 'lc0', ['wasm', 'sf', 'local:1']],
    [['wasm', 'sf', 'local:1'], 'wasm', ['sf', 'local:1']],
    [['wasm', 'sf'], 'sf', ['wasm']],
  ])('%j toggling %s gives %j', (ids, id, expected) => expect(toggledIds(ids, id)).toEqual(expected));

  it('drops engines no longer offered and keeps the same list when none is dropped', () => {
    const ids = ['wasm', 'local:2', 'sf'];
    expect(keptIds(ids, [{ id: 'sf' }, { id: 'wasm' }])).toEqual(['wasm', 'sf']);
    expect(keptIds(ids, [{ id: 'sf' }, { id: 'wasm' }, { id: 'local:2' }])).toBe(ids);
  });
});

describe('line counts', () => {
  it.each([
    [{ MultiPV: 5 }, 5],
    [{ MultiPV: '2' }, 2],
    [{ MultiPV: 'many' }, 3],
    [{}, 3],
  ])('the default for values %j is %i', (values, n) => expect(defaultLineCount({ values })).toBe(n));

  it('the maximum is the announced MultiPV maximum, else the entry option, else 20', () => {
    const option = (max: number) => ({ name: 'MultiPV', type: 'spin' as const, min: 1, max });
    expect(maxLineCount({ options: [] }, [])).toBe(20);
    expect(maxLineCount({ options: [option(8)] }, [])).toBe(8);
    expect(maxLineCount({ options: [option(8)] }, [option(500)])).toBe(500);
  });

  it.each([
    [3, 1, 20, 4],
    [20, 1, 20, 20],
    [1, -1, 20, 1],
    [5, -1, 20, 4],
    [4, 1, 4, 4],
  ])('%i changed by %i within 1…%i is %i', (current, delta, max, expected) =>
    expect(changedLineCount(current, delta, max)).toBe(expected),
  );
});

describe('the analysed position', () => {
  beforeAll(loadChessCoreForTests);
  it.each([
    ['8/8/8/8/8/8/8/K6k w - - x 0', '8/8/8/8/8/8/8/K6k w - - 0 1'],
    ['8/8/8/8/8/8/8/K6k b - - 7 -3', '8/8/8/8/8/8/8/K6k b - - 7 1'],
    ['8/8/8/8/8/8/8/K6k w - - 3 41', '8/8/8/8/8/8/8/K6k w - - 3 41'],
    ['8/8/8/8/8/8/8/K6k w - -', '8/8/8/8/8/8/8/K6k w - -'],
  ])('%s becomes %s', (fen, expected) => expect(normalisedFen(fen)).toBe(expected));
});

describe("Leela's contempt", () => {
  it.each([
    [{ Contempt: 150, ContemptMode: 'white_side_analysis' }, 'white'],
    [{ Contempt: '-80', ContemptMode: 'black_side_analysis' }, 'black'],
    [{ Contempt: 0, ContemptMode: 'white_side_analysis' }, 'off'],
    [{ Contempt: 150, ContemptMode: 'disable' }, 'off'],
    [{ ContemptMode: 'black_side_analysis' }, 'off'],
  ])('%j reads as %s', (values, choice) => expect(contemptChoice(values)).toBe(choice));

  it.each([
    [{ Contempt: 150, Threads: 2 }, 'off', { Contempt: 150, Threads: 2, ContemptMode: 'disable' }],
    [{ Contempt: 0 }, 'white', { Contempt: 200, ContemptMode: 'white_side_analysis' }],
    [{}, 'black', { Contempt: 200, ContemptMode: 'black_side_analysis' }],
    [{ Contempt: -40 }, 'black', { Contempt: -40, ContemptMode: 'black_side_analysis' }],
  ] as const)('%j set to %s gives %j', (values, choice, expected) =>
    expect(withContempt(values, choice)).toEqual(expected),
  );
});

describe('compact strip moves', () => {
  it.each([
    [[], null],
    [['1.e4'], { first: '1.e4', rest: '' }],
    [['12…Nf6', '13.e5', 'Nd5', '14.c4', 'Nb6', '15.d4'], { first: '12…Nf6', rest: '13.e5 Nd5 14.c4 Nb6' }],
  ])('%j shows %j', (parts, expected) => expect(stripMoves(parts)).toEqual(expected));
});
