// An edit run on the records it needs must leave exactly the list the same edit leaves when run on
// the whole list: the same records, in the same order, with untouched records the same objects.
import { beforeAll, describe, expect, it } from 'vitest';
import {
  addMove,
  annotateNode,
  Chess,
  deleteNode,
  promoteNode,
  truncateNode,
  type NodeRecord,
} from '../chess';
import { loadChessCoreForTests } from '../chess/testing';
import { changesBetween, KeptTree, regionOf, type RegionKind } from './keptTree';

beforeAll(loadChessCoreForTests);

// A small deterministic generator, so that a failing tree can be made again.
function random(seed: number) {
  let s = seed >>> 0;
  return (n: number) => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s % n;
  };
}

// A tree of `size` moves with variations: each move is played under a node drawn at random (often the
// last one, so that lines grow long), choosing among the legal moves.
function randomTree(seed: number, size: number): NodeRecord[] {
  const pick = random(seed);
  let nodes: NodeRecord[] = [];
  let last: NodeRecord | null = null;
  for (let id = 1; nodes.length < size; id++) {
    const parent: NodeRecord | null = pick(3) > 0 || nodes.length === 0 ? last : nodes[pick(nodes.length)]!;
    const chess = new Chess(parent ? `${parent.fen} 0 1` : undefined);
    const moves = chess.moves({ verbose: true });
    if (moves.length === 0) {
      last = null;
      continue;
    }
    const m = moves[pick(moves.length)]!;
    const added = addMove(
      nodes,
      null,
      { parentId: parent?.id ?? null, from: m.from, to: m.to, promotion: m.promotion as never },
      String(id),
    );
    nodes = added.nodes;
    last = nodes.find((n) => n.id === added.node.id) ?? null;
  }
  return nodes;
}

type Run = (nodes: NodeRecord[], id: string) => { nodes: NodeRecord[] };
const OPERATIONS: [RegionKind, Run][] = [
  ['annotate', (nodes, id) => annotateNode(nodes, id, { commentAfter: `note ${id}`, nag: 1 })],
  ['promote', promoteNode],
  ['truncate', truncateNode],
  ['deleteNode', deleteNode],
  [
    'addMove',
    (nodes, parentId) => {
      const parent = nodes.find((n) => n.id === parentId)!;
      const first = new Chess(`${parent.fen} 0 1`).moves({ verbose: true })[0];
      if (!first) return { nodes };
      return addMove(nodes, null, { parentId, from: first.from, to: first.to, promotion: 'q' }, 'new');
    },
  ],
];

describe('edits on the records they need', () => {
  it.each(OPERATIONS)('%s on a part of the tree leaves the list the whole tree gives', (kind, run) => {
    for (const seed of [1, 2, 3, 4, 5, 6]) {
      const nodes = randomTree(seed, 60);
      for (const target of nodes) {
        const whole = run(nodes, target.id).nodes;
        const tree = new KeptTree(nodes);
        const region = regionOf(tree, kind, target.id);
        const input = region ? tree.inOrder(region) : tree.nodes();
        tree.apply(changesBetween(input, run(input, target.id).nodes));
        const ids = (list: NodeRecord[]) => list.map((n) => n.id);
        expect(ids(tree.nodes()), `${kind} ${target.id} in tree ${seed}`).toEqual(ids(whole));
        expect(tree.nodes(), `${kind} ${target.id} in tree ${seed}`).toEqual(whole);
      }
    }
  });

  it('takes only the neighbourhood of an edit near the end of a long line', () => {
    const nodes = randomTree(9, 300);
    const tree = new KeptTree(nodes);
    const deepest = nodes.at(-1)!;
    for (const kind of ['annotate', 'promote', 'truncate', 'deleteNode', 'addMove'] as RegionKind[])
      expect(regionOf(tree, kind, deepest.id)!.length, kind).toBeLessThan(40);
  });

  it.each<[RegionKind, string | null]>([
    ['addMove', null],
    ['promote', 'missing'],
    ['annotate', 'missing'],
  ])('gives the whole list to %s under %s (the start, or an id the core must refuse)', (kind, id) => {
    const tree = new KeptTree(randomTree(3, 20));
    expect(regionOf(tree, kind, id)).toBeNull();
  });
});

describe('the kept tree follows changes', () => {
  it('replaces changed records in place, drops removed ones and adds new ones last', () => {
    const nodes = randomTree(4, 12);
    const tree = new KeptTree(nodes);
    const changed = { ...nodes[3]!, commentAfter: 'changed' };
    const added = { ...nodes[0]!, id: 'x', parentId: nodes[5]!.id };
    tree.apply({ added: [added], changed: [changed], removed: [nodes[7]!.id] });
    const expected = nodes
      .filter((n) => n.id !== nodes[7]!.id)
      .map((n) => (n.id === changed.id ? changed : n));
    expect(tree.nodes()).toEqual([...expected, added]);
    expect(tree.childrenOf(nodes[5]!.id)).toContain(added);
    expect(tree.has(nodes[7]!.id)).toBe(false);
  });

  it('hands out copies of its list, which later edits leave alone', () => {
    const tree = new KeptTree(randomTree(5, 10));
    const before = tree.nodes();
    const first = before[0]!;
    tree.apply({ added: [], changed: [{ ...first, commentAfter: 'later' }], removed: [] });
    expect(before[0]).toBe(first);
    expect(tree.nodes()[0]!.commentAfter).toBe('later');
  });
});
