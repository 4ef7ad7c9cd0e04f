import { describe, expect, it } from 'vitest';
import { loadChessCoreForTests } from '../../core/chess/testing';
import { nodesFromPgn } from '../../notation/testing';
import { indexTree } from '../../notation/tree';
import { readGameDate, showGameDate } from './gameDate';
import { decidePlay, type PlayContext } from './playMove';

await loadChessCoreForTests();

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
