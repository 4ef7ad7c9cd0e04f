// The cached list following an edit's listed changes by id, and refusing changes that do not fit it.
import { describe, expect, it } from 'vitest';
import type { NodeChanges } from '../../core/api/games';
import type { NodeRecord } from '../../core/chess';
import { afterTag, applyNodeChanges } from './nodeChanges';

const node = (id: string, parentId: string | null, more: Partial<NodeRecord> = {}): NodeRecord => ({
  id,
  parentId,
  fen: `fen of ${id}`,
  fenHash: `hash of ${id}`,
  moveSan: id,
  moveUci: id,
  moveNumber: 1,
  isWhiteMove: true,
  isMainLine: true,
  orderIndex: 0,
  nag: null,
  nag2: null,
  commentBefore: null,
  commentAfter: null,
  cbAnnotations: null,
  boardAnnotations: null,
  tags: [],
  ...more,
});

// e4 e5 Nf3 with the variation Bc4 beside Nf3.
const list = (): NodeRecord[] => [
  node('1', null),
  node('2', '1'),
  node('3', '2'),
  node('4', '2', { isMainLine: false, orderIndex: 1 }),
];
const changes = (c: Partial<NodeChanges>): NodeChanges => ({ added: [], changed: [], removed: [], ...c });
const summary = (nodes: NodeRecord[]) =>
  nodes.map((n) => `${n.id}<${n.parentId ?? '-'}${n.isMainLine ? ' main' : ''} #${n.orderIndex}`);

describe('following an edit by its listed changes', () => {
  it.each<[string, Partial<NodeChanges>, string[]]>([
    ['a new move after the last', { added: [node('5', '3')] }, ['1<-', '2<1', '3<2', '4<2', '5<3']],
    [
      'a new variation beside a move',
      { added: [node('5', '2', { isMainLine: false, orderIndex: 2 })] },
      ['1<-', '2<1', '3<2', '4<2', '5<2'],
    ],
    ['a move taken out with its line', { removed: ['2', '3', '4'] }, ['1<-']],
    [
      'a variation promoted: both siblings change place',
      { changed: [node('3', '2', { isMainLine: false, orderIndex: 1 }), node('4', '2', { orderIndex: 0 })] },
      ['1<-', '2<1', '3<2', '4<2'],
    ],
    [
      'a replaced move: its line goes, the new move takes its place',
      { removed: ['3', '4'], added: [node('6', '2')] },
      ['1<-', '2<1', '6<2'],
    ],
    [
      'a trim before a move: the move becomes the first',
      { removed: ['1'], changed: [node('2', null)] },
      ['2<-', '3<2', '4<2'],
    ],
  ])('%s', (_, listed, ids) => {
    const before = list();
    const out = applyNodeChanges(before, changes(listed))!;
    expect(out.nodes.map((n) => `${n.id}<${n.parentId ?? '-'}`)).toEqual(ids);
    // Records the edit did not touch stay the same objects (memoised rows need not redraw).
    for (const n of out.nodes) {
      const touched = [...(listed.added ?? []), ...(listed.changed ?? [])].some((c) => c.id === n.id);
      expect(n === before.find((b) => b.id === n.id)).toBe(!touched);
    }
  });

  it('takes the changed records whole: order indexes, main-line flags, comments', () => {
    const out = applyNodeChanges(
      list(),
      changes({
        changed: [
          node('3', '2', { isMainLine: false, orderIndex: 1, commentAfter: 'weaker' }),
          node('4', '2', { orderIndex: 0 }),
        ],
      }),
    )!;
    expect(summary(out.nodes)).toEqual(['1<- main #0', '2<1 main #0', '3<2 #1', '4<2 main #0']);
    expect(out.nodes[2]?.commentAfter).toBe('weaker');
  });

  it('carries a new start only when the answer has one', () => {
    const trimmed = applyNodeChanges(
      list(),
      changes({ removed: ['1'], changed: [node('2', null)], startingFen: 'x' }),
    )!;
    expect(trimmed.startingFen).toBe('x');
    expect(applyNodeChanges(list(), changes({ added: [node('5', '3')] }))).not.toHaveProperty('startingFen');
  });

  it.each<[string, NodeChanges | undefined]>([
    ['an answer without changes', undefined],
    ['a removed id the list lacks', changes({ removed: ['9'] })],
    ['a changed record the list lacks', changes({ changed: [node('9', '1')] })],
    ['a record both changed and removed', changes({ removed: ['3'], changed: [node('3', '2')] })],
    ['a new record with an id the list has', changes({ added: [node('3', '2')] })],
    ['a new record under an unknown parent', changes({ added: [node('5', '9')] })],
    ['a new record under a removed parent', changes({ removed: ['3'], added: [node('5', '3')] })],
    ['a changed record under a removed parent', changes({ removed: ['1'], changed: [node('2', '1')] })],
  ])('reads the list again on %s', (_, listed) => {
    expect(applyNodeChanges(list(), listed)).toBeNull();
  });
});

describe('move tags on a cached node', () => {
  it('puts a tag on once and takes it off again', () => {
    const tag = { id: '5', name: 'Plan', color: '#123456' };
    const on = afterTag(afterTag(list(), '2', tag, true)!.nodes, '2', tag, true)!;
    expect(on.nodes[1]?.tags).toEqual([tag]);
    expect(afterTag(on.nodes, '2', tag, false)!.nodes[1]?.tags).toEqual([]);
  });

  it('gives up on a node the list no longer has', () => {
    expect(afterTag(list(), 'gone', { id: '1' }, true)).toBeNull();
  });
});
