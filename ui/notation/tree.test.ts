import { beforeAll, describe, expect, it } from 'vitest';
import { loadChessCoreForTests } from '../core/chess/testing';
import { nodesFromPgn } from './testing';
import {
  endOfLine,
  indexTree,
  nextMove,
  previousMove,
  startOfVariation,
  stepsAlong,
  type Step,
  type TreeIndex,
} from './tree';
import { labelledMoveNumbers, nodeAtMoveNumber, timeChartData } from './timeChart';
import { MOVE_LIST_SHORTCUTS, PICKER_SHORTCUTS, readKey, readWheel } from './keyboard';
import { readSwipe } from './swipe';
import { scrollDelta } from './scroll';

beforeAll(loadChessCoreForTests);

describe('navigation', () => {
  const pgn = '1. e4 e5 (1... c5 2. Nf3 d6) 2. Nf3 (2. f4 exf4) 2... Nc6 *';
  const describeStep = (tree: TreeIndex, step: Step) => {
    if (step === null) return 'nothing';
    if ('pick' in step) return 'pick ' + step.pick.map((n) => n.moveSan).join(',');
    return step.to === null ? 'start' : tree.byId.get(step.to)!.moveSan;
  };
  // Nodes named by SAN, with `~` for the one in a variation.
  const named = (tree: TreeIndex, name: string) =>
    [...tree.byId.values()].find(
      (n) => n.moveSan === name.replace('~', '') && n.isMainLine === !name.startsWith('~'),
    )!.id;

  it.each([
    ['previous', null, 'nothing'],
    ['previous', 'e4', 'start'],
    ['previous', 'e5', 'e4'],
    ['next', 'e4', 'pick e5,c5'],
    ['next', 'e5', 'pick Nf3,f4'],
    ['next', 'Nc6', 'nothing'],
    ['end', null, 'Nc6'],
    ['end', '~c5', 'd6'],
    ['variation', '~exf4', 'f4'],
    ['variation', '~f4', 'start'],
    ['variation', '~d6', 'c5'],
    ['variation', '~c5', 'start'],
    ['variation', 'Nc6', 'start'],
    ['variation', null, 'nothing'],
  ] as const)('%s from %s goes to %s', (op, from, expected) => {
    const tree = indexTree(nodesFromPgn(pgn));
    const at = from === null ? null : named(tree, from);
    const fn = { previous: previousMove, next: nextMove, end: endOfLine, variation: startOfVariation }[op];
    expect(describeStep(tree, fn(tree, at))).toBe(expected);
  });

  it.each([
    [null, 1, 'e4'],
    [null, 3, 'Nf3'],
    ['e5', 9, 'Nc6'],
    ['~c5', 2, 'd6'],
    ['~c5', -1, 'e4'],
    ['e5', -5, 'start'],
    [null, -1, 'nothing'],
    ['Nc6', 2, 'nothing'],
  ] as const)('the wheel from %s by %i goes to %s', (from, steps, expected) => {
    const tree = indexTree(nodesFromPgn(pgn));
    const at = from === null ? null : named(tree, from);
    expect(describeStep(tree, stepsAlong(tree, at, steps))).toBe(expected);
  });
});

describe('time chart', () => {
  it('is offered from two clock times on, scaled to whole minutes', () => {
    const one = indexTree(nodesFromPgn('1. e4 {[%clk 0:05:00]} e5 *'));
    expect(timeChartData(one)).toBeNull();
    const nodes = nodesFromPgn('1. e4 {[%clk 0:05:00]} e5 {[%clk 0:05:01]} 2. Nf3 *');
    nodes[2] = { ...nodes[2]!, cbAnnotations: { eval: { cp: -750 } } };
    const two = indexTree(nodes);
    const data = timeChartData(two)!;
    expect(data.maxSeconds).toBe(360);
    expect(data.white.map((p) => p.value)).toEqual([300]);
    expect(data.evals.map((p) => p.value)).toEqual([-5]);
    expect(nodeAtMoveNumber(data, 1)!.moveSan).toBe('e4');
  });
  it('labels at most six move numbers', () => {
    expect(labelledMoveNumbers(1, 4)).toEqual([1, 2, 3, 4]);
    expect(labelledMoveNumbers(1, 41)).toEqual([1, 9, 17, 25, 33, 41]);
  });
});

describe('keys, swipes and scrolling', () => {
  const key = (k: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; altKey: boolean }> = {}) => ({
    key: k,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    ...mods,
  });
  it('reads the keys with and without the picker', () => {
    expect(readKey(key('ArrowLeft'), false, 0)).toEqual({ kind: 'previous' });
    expect(readKey(key('ArrowLeft', { altKey: true }), false, 0)).toBeNull();
    expect(readKey(key('f', { metaKey: true }), false, 0)).toEqual({ kind: 'flip' });
    expect(readKey(key('ArrowLeft'), true, 3)).toEqual({ kind: 'pickerClose' });
    expect(readKey(key('3'), true, 3)).toEqual({ kind: 'pickerPick', index: 2 });
    expect(readKey(key('4'), true, 3)).toBeNull();
    expect(readKey(key('x'), true, 3)).toBeNull();
  });
  // The manual's shortcut tables are these lists: every key they show must do what they say.
  it.each([
    ...MOVE_LIST_SHORTCUTS.flatMap((s) => s.keys.map((k) => [k, !!s.mod, false, s.action] as const)),
    ...PICKER_SHORTCUTS.filter((s) => s.keys[0] !== '1-9').flatMap((s) =>
      s.keys.map((k) => [k, !!s.mod, true, s.action] as const),
    ),
  ])('the listed key %s (mod %s, picker %s) is read', (name, mod, picker, action) => {
    expect(readKey(key(name, { ctrlKey: mod }), picker, 3)).toEqual(action);
  });
  it.each([
    ['Home', { kind: 'start' }],
    ['End', { kind: 'endOfLine' }],
    ['ArrowUp', { kind: 'startOfVariation' }],
    ['ArrowDown', { kind: 'endOfLine' }],
  ])('%s steps to %j', (name, action) => {
    expect(readKey(key(name), false, 0)).toEqual(action);
    expect(readKey(key(name, { ctrlKey: true }), false, 0)).toBeNull();
  });
  it.each([
    [[120], ['next']],
    [[-120], ['previous']],
    [[30, 30, 30, 30], ['next']],
    [[30, -30, 30], []],
    [[250], ['next', 'next']],
    [
      [3, 3],
      ['next', 'next'],
    ],
  ])('wheel deltas %j step %j', (deltas, steps) => {
    const mode = deltas.every((d) => Math.abs(d) < 10) ? 1 : 0;
    let carry = 0;
    const out: string[] = [];
    for (const d of deltas) {
      const read = readWheel(carry, d, mode);
      carry = read.carry;
      for (let i = 0; i < Math.abs(read.steps); i++) out.push(read.steps > 0 ? 'next' : 'previous');
    }
    expect(out).toEqual(steps);
  });
  it.each([
    [{ dx: -80, dy: 10, ms: 300 }, 'next'],
    [{ dx: 80, dy: 10, ms: 300 }, 'previous'],
    [{ dx: -80, dy: 50, ms: 300 }, null],
    [{ dx: -50, dy: 0, ms: 300 }, null],
    [{ dx: -80, dy: 0, ms: 800 }, null],
  ])('swipe %j is %s', (swipe, expected) => {
    expect(readSwipe(swipe)).toBe(expected);
  });
  it('scrolls only as far as keeps the move inside the box', () => {
    expect(scrollDelta(100, 2, 20, null)).toBe(-6);
    expect(scrollDelta(100, 50, 70, 120)).toBe(28);
    expect(scrollDelta(100, 30, 50, 400)).toBe(22);
    expect(scrollDelta(100, 30, 50, null)).toBe(0);
  });
});
