import { beforeAll, describe, expect, it } from 'vitest';
import { loadChessCoreForTests } from '../../core/chess/testing';
import { START_FEN, type NodeRecord } from '../../core/chess';
import {
  addMessage,
  boardStateOf,
  CHAT_KEEP,
  classGameId,
  formatCode,
  lineTree,
  linesText,
  nextRetry,
  normaliseCode,
  orderSeats,
  rememberLine,
  versionAtLeast,
  type ChatMessage,
  type SeenLines,
} from './classRules';

beforeAll(loadChessCoreForTests);

describe('the class code', () => {
  it.each([
    ['abcd2345', 'ABCD2345', 'ABCD-2345'],
    ['abcd-2345', 'ABCD2345', 'ABCD-2345'],
    [' ab cd 2345 ', 'ABCD2345', 'ABCD-2345'],
    ['ABC', 'ABC', 'ABC'],
  ])('%s', (typed, code, shown) => {
    expect(normaliseCode(typed)).toBe(code);
    expect(formatCode(typed)).toBe(typed.length === 3 ? typed : shown);
  });
});

const node = (
  id: string,
  parentId: string | null,
  san: string,
  uci: string,
  fen: string,
  extra = {},
): NodeRecord =>
  ({
    id,
    parentId,
    moveSan: san,
    moveUci: uci,
    fen,
    boardAnnotations: null,
    ...extra,
  }) as unknown as NodeRecord;

describe('the board state a coach pushes', () => {
  const e4 = node('1', null, 'e4', 'e2e4', 'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -');
  const e5 = node('2', '1', 'e5!?', 'e7e5', 'rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq -', {
    boardAnnotations: {
      arrows: [
        ['g1', 'f3', 'green'],
        ['d2', 'd4', ''],
      ],
      squares: { e5: 'red' },
    },
  });
  it.each([
    [
      'the start',
      { currentId: null, startFen: START_FEN },
      { fen: START_FEN, moves: [], startFen: null, lastMove: null, arrows: [], squares: {} },
    ],
    [
      'a line with marks and drawings',
      { currentId: '2', startFen: START_FEN },
      {
        fen: 'rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 1',
        moves: ['e4', 'e5'],
        lastMove: ['e7', 'e5'],
        arrows: [
          ['g1', 'f3', 'green'],
          ['d2', 'd4'],
        ],
        squares: { e5: 'red' },
      },
    ],
    [
      'a set-up start, completed to six fields',
      { currentId: null, startFen: '4k3/8/8/8/8/8/8/4K3 w - -' },
      { fen: '4k3/8/8/8/8/8/8/4K3 w - - 0 1', startFen: '4k3/8/8/8/8/8/8/4K3 w - - 0 1' },
    ],
  ])('%s', (_what, given, expected) => {
    const state = boardStateOf({ title: 'T', nodes: [e4, e5], flipped: true, ...given });
    expect(state).toMatchObject({ title: 'T', orientation: 'black', ...expected });
  });
});

describe("the student's tree", () => {
  const see = (...lists: [string | null, string[]][]) =>
    lists.reduce<SeenLines>((seen, [startFen, moves]) => rememberLine(seen, { startFen, moves }), {
      startFen: null,
      lines: [],
    });

  it('keeps each list once and forgets them when the start changes', () => {
    const seen = see([null, ['e4']], [null, ['e4', 'e5']], [null, ['e4']], [null, ['d4']]);
    expect(seen.lines).toEqual([['e4'], ['e4', 'e5'], ['d4']]);
    expect(linesText(seen)).toBe('e4\ne4 e5\nd4\n');
    expect(see([null, ['e4']], ['4k3/8/8/8/8/8/4P3/4K3 w - - 0 1', ['e3']]).lines).toEqual([['e3']]);
  });

  it('has one node per prefix, children in order seen, the main line from the first list', () => {
    const tree = lineTree(see([null, ['e4', 'e5', 'Nf3']], [null, ['e4', 'c5']], [null, ['d4']]));
    const pick = (id: string) => tree.find((n) => n.id === id);
    expect(tree.map((n) => n.id)).toEqual(['c:e4', 'c:e4 e5', 'c:e4 e5 Nf3', 'c:e4 c5', 'c:d4']);
    expect(pick('c:e4 c5')).toMatchObject({ parentId: 'c:e4', orderIndex: 1, isMainLine: false });
    expect(pick('c:e4 e5 Nf3')).toMatchObject({ parentId: 'c:e4 e5', orderIndex: 0, isMainLine: true });
    expect(pick('c:d4')).toMatchObject({ parentId: null, orderIndex: 1, isMainLine: false, moveUci: 'd2d4' });
  });
});

describe('stream reconnection', () => {
  it('waits 2, 4, 8, 15, 15 seconds, and 2 again after a connection opened', () => {
    const waits: number[] = [];
    let previous: number | null = null;
    for (let i = 0; i < 5; i++) waits.push((previous = nextRetry(previous)));
    expect(waits).toEqual([2000, 4000, 8000, 15000, 15000]);
    expect(nextRetry(null)).toBe(2000);
  });
});

describe('seats and chat', () => {
  it('orders raised hands first in the order raised, then online, then by name', () => {
    const seats = [
      { id: '1', name: 'Zoe', online: true, hand: null },
      { id: '2', name: 'Ada', online: false, hand: null },
      { id: '3', name: 'Bo', online: false, hand: 20 },
      { id: '4', name: 'Cy', online: true, hand: 10 },
      { id: '5', name: 'Al', online: true, hand: null },
    ];
    expect(orderSeats(seats).map((s) => s.name)).toEqual(['Cy', 'Bo', 'Al', 'Zoe', 'Ada']);
  });

  it('ignores a repeated message and keeps the last 200', () => {
    let list: readonly ChatMessage[] = [];
    for (let i = 1; i <= CHAT_KEEP + 1; i++)
      list = addMessage(list, { id: String(i), name: 'A', text: `m${i}` });
    expect(list).toHaveLength(CHAT_KEEP);
    expect(list[0]?.id).toBe('2');
    expect(addMessage(list, { id: '150', name: 'A', text: 'again' })).toBe(list);
  });
});

describe('the video gate', () => {
  it.each([
    ['0.1.0', '0.1.0', true],
    ['0.2.54', '0.2.54', true],
    ['0.2.53', '0.2.54', false],
    ['0.10', '0.2.54', true],
    ['1', '1.0.7', false],
    ['1.0.7.1', '1.0.7', true],
  ])('%s against %s', (version, minimum, ok) => {
    expect(versionAtLeast(version, minimum)).toBe(ok);
  });
});

describe('the game a class names', () => {
  it.each([
    ['123', false, '123'],
    ['123', true, null],
    ['cloud:77', true, '77'],
    ['cloud:77', false, '77'],
    ['orvel:5', false, null],
    ['live:9', true, null],
    ['-3', false, null],
  ])('%s (desktop %s) → %s', (id, desktop, named) => {
    expect(classGameId(id, desktop)).toBe(named);
  });
});
