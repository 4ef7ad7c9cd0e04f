import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadChessCoreForTests } from '../../core/chess/testing';
import { nodesFromPgn } from '../notation/testing';
import { indexTree } from '../notation/tree';
import { readClockText } from './clockInput';
import {
  createDrawingSaver,
  cycleSquare,
  noDrawings,
  shownDrawings,
  toggleArrow,
  type Drawings,
} from './drawings';
import { readGameDate, showGameDate } from './gameDate';
import { decidePlay, type PlayContext } from './playMove';

await loadChessCoreForTests();

describe('typed clock times', () => {
  it.each([
    ['90', 5400],
    ['1.05.30', 3930],
    ['75:00', 4500],
    ['0:42', 42],
    [' 1:30:05 ', 5405],
    ['24:00:00', 86400],
    ['1:60', null],
    ['1:00:60', null],
    ['1:60:00', null],
    ['24:00:01', null],
    ['12345', null],
    ['1:2:3:4', null],
    ['abc', null],
    ['', null],
  ])('%j reads as %s', (text, seconds) => {
    expect(readClockText(text)).toBe(seconds);
  });
});

describe('typed game dates', () => {
  it.each([
    ['10/05/2024', '2024.05.10'],
    ['2024', '2024.??.??'],
    ['2024.5', '2024.05.??'],
    ['2024-05-10', '2024.05.10'],
    ['2024.??.??', '2024.??.??'],
    ['05 2024', '2024.05.??'],
    ['', ''],
    ['2024.13', null],
    ['2024.??.10', null],
    ['2024.05.32', null],
    ['24.05.10', null],
    ['2024.05.10.1', null],
  ])('%j stores %j', (text, stored) => {
    expect(readGameDate(text)).toBe(stored);
  });
  it('shows a stored date up to its first unknown part', () => {
    expect(['2024.05.??', '2024.??.??', '2024.05.10', null].map(showGameDate)).toEqual([
      '2024.05',
      '2024',
      '2024.05.10',
      '',
    ]);
  });
});

describe('drawings', () => {
  it('cycles a square through four colours and then none, and toggles arrows', () => {
    let d: Drawings = noDrawings();
    const seen: (string | undefined)[] = [];
    for (let i = 0; i < 5; i++) {
      d = cycleSquare(d, 'e4');
      seen.push(d.squares.e4);
    }
    expect(seen).toEqual(['#eb4034', '#34c759', '#3b82f6', '#facc15', undefined]);
    d = toggleArrow(d, 'e2', 'e4');
    expect(d.arrows).toHaveLength(1);
    expect(toggleArrow(d, 'e2', 'e4').arrows).toHaveLength(0);
  });
  it('shows own drawings over imported ones with the same squares', () => {
    const shown = shownDrawings(
      { arrows: [['e2', 'e4', '#3b82f6']], squares: { d4: '#eb4034' } },
      {
        arrows: [
          { from: 'e2', to: 'e4', color: 'R' },
          { from: 'g1', to: 'f3', color: 'X' },
        ],
        squares: [{ sq: 'd5', color: 'Y' }],
      },
    );
    expect(shown.arrows).toEqual([
      { from: 'e2', to: 'e4', colour: '#3b82f6', own: true },
      { from: 'g1', to: 'f3', colour: '#888888', own: false },
    ]);
    expect(shown.squares).toEqual([
      { square: 'd5', colour: '#facc15', opacity: 0.45 },
      { square: 'd4', colour: '#eb4034', opacity: 0.55 },
    ]);
  });
});

describe('saving drawings', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const arrow = (to: string): Drawings => ({ arrows: [['e2', to, '#34c759']], squares: {} });

  it('waits 600 ms after the last change', () => {
    const saved: [string, Drawings][] = [];
    const saver = createDrawingSaver((id, d) => saved.push([id, d]));
    saver.changed('n1', arrow('e3'));
    vi.advanceTimersByTime(500);
    saver.changed('n1', arrow('e4'));
    vi.advanceTimersByTime(500);
    expect(saved).toEqual([]);
    vi.advanceTimersByTime(100);
    expect(saved).toEqual([['n1', arrow('e4')]]);
  });

  it('saves a drawing made just before moving to another node on the node it was drawn on', () => {
    const saved: [string, Drawings][] = [];
    const saver = createDrawingSaver((id, d) => saved.push([id, d]));
    saver.changed('n1', arrow('e4'));
    saver.nodeShown('n2');
    expect(saved).toEqual([['n1', arrow('e4')]]);
    vi.advanceTimersByTime(1000);
    expect(saved).toHaveLength(1);
    // The next node starts clean: a drawing there goes to that node only.
    saver.changed('n2', arrow('e3'));
    saver.changed('n3', arrow('e5'));
    vi.advanceTimersByTime(600);
    expect(saved).toEqual([
      ['n1', arrow('e4')],
      ['n2', arrow('e3')],
      ['n3', arrow('e5')],
    ]);
  });

  it('keeps a pending drawing while the same node is shown again', () => {
    const saved: [string, Drawings][] = [];
    const saver = createDrawingSaver((id, d) => saved.push([id, d]));
    saver.changed('n1', arrow('e4'));
    saver.nodeShown('n1');
    expect(saver.pendingFor('n1')).toEqual(arrow('e4'));
    expect(saved).toEqual([]);
  });
});

describe('a move played on the board', () => {
  const tree = indexTree(nodesFromPgn('1. e4 e5 2. Nf3 *'));
  const e4 = '0';
  const e5 = [...tree.byId.values()].find((n) => n.moveSan === 'e5')!;
  const base: PlayContext = {
    tree,
    currentId: e4,
    canEdit: true,
    repeatAsVariation: false,
    replacing: null,
    addPending: false,
    replacePending: false,
  };
  it.each([
    ['an existing move is selected', {}, 'e5', { kind: 'select', nodeId: e5.id }],
    [
      'with repeat on it is added again as a duplicate',
      { repeatAsVariation: true },
      'e5',
      { kind: 'add', parentId: e4, duplicate: true },
    ],
    ['a new move is added', {}, 'c5', { kind: 'add', parentId: e4, duplicate: false }],
    ['without the right it is refused', { canEdit: false }, 'c5', { kind: 'refuse' }],
    ['while an addition is pending it is refused', { addPending: true }, 'c5', { kind: 'refuse' }],
    [
      'in replace mode the same move leaves the mode',
      { replacing: e5 },
      'e5',
      { kind: 'select', nodeId: e5.id, leaveReplace: true },
    ],
    ['in replace mode another move replaces', { replacing: e5 }, 'c5', { kind: 'replace', nodeId: e5.id }],
  ] as const)('%s', (_name, change, san, expected) => {
    expect(decidePlay({ ...base, ...change }, { from: 'a1', to: 'a2', san })).toEqual(expected);
  });
});
