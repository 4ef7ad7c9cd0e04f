import { describe, expect, it } from 'vitest';
import {
  drillSide,
  indexTree,
  lines,
  modelCut,
  prepareDrill,
  remainingLeaves,
  trunkStarts,
  type TrainNode,
} from './tree';

// [id, parent, san, move number, white, order, nag]
type Row = [string, string | null, string, number, boolean, number, number?];
const tree = (rows: Row[]): TrainNode[] =>
  rows.map(([id, parentId, moveSan, moveNumber, isWhiteMove, orderIndex, nag]) => ({
    id,
    parentId,
    moveSan,
    moveNumber,
    isWhiteMove,
    orderIndex,
    nag: nag ?? null,
  }));

// 1. e4 e5 2. Nf3 Nc6 (2... Nf6 3. Nxe5) (2... d6?) 3. Bb5 (3. Bc4?) (3. Nc3??)
const repertoire = tree([
  ['e4', null, 'e4', 1, true, 0],
  ['e5', 'e4', 'e5', 1, false, 0],
  ['Nf3', 'e5', 'Nf3', 2, true, 0],
  ['Nc6', 'Nf3', 'Nc6', 2, false, 0],
  ['Nf6', 'Nf3', 'Nf6', 2, false, 1],
  ['d6', 'Nf3', 'd6', 2, false, 2, 2],
  ['Bb5', 'Nc6', 'Bb5', 3, true, 0],
  ['Bc4', 'Nc6', 'Bc4', 3, true, 1, 2],
  ['Nc3', 'Nc6', 'Nc3', 3, true, 2, 4],
  ['Nxe5', 'Nf6', 'Nxe5', 3, true, 0],
]);

describe('tree index', () => {
  it('lists the lines depth first in order and the leaves below each node', () => {
    const index = indexTree(repertoire);
    expect(lines(index).map((l) => l.at(-1))).toEqual(['Bb5', 'Bc4', 'Nc3', 'Nxe5', 'd6']);
    expect([...index.leavesBelow.get('Nf3')!]).toEqual(['Bb5', 'Bc4', 'Nc3', 'Nxe5', 'd6']);
    expect([...index.leavesBelow.get('Bb5')!]).toEqual(['Bb5']);
  });

  it('offers the trunk moves with continuations as starting points', () => {
    expect(trunkStarts(indexTree(repertoire)).map((n) => n.moveSan)).toEqual(['e4', 'e5', 'Nf3']);
    expect(trunkStarts(indexTree(tree([['a', null, 'e4', 1, true, 0]])))).toEqual([]);
  });
});

describe('drill preparation', () => {
  it.each([
    { side: 'white' as const, leaves: ['Bb5', 'Nxe5', 'd6'] },
    { side: 'black' as const, leaves: ['Bb5', 'Bc4', 'Nc3', 'Nxe5'] },
  ])('drops the $side player’s bad alternatives but asks a first child marked ?', ({ side, leaves }) => {
    const kept = prepareDrill(repertoire, side, { isRepertoireWhite: true }, 15);
    expect(indexTree(kept).leaves.sort()).toEqual([...leaves].sort());
  });

  const model = tree(
    Array.from({ length: 40 }, (_, i): Row => [
      `m${i}`,
      i ? `m${i - 1}` : null,
      `x${i}`,
      Math.floor(i / 2) + 1,
      i % 2 === 0,
      0,
    ]),
  );
  it.each([
    { what: 'model games cut after move 15', collection: { isModel: true }, cut: 15, last: 15 },
    { what: 'no cut at 0', collection: { isModel: true }, cut: 0, last: 20 },
    { what: 'no cut that keeps everything', collection: { isModel: true }, cut: 30, last: 20 },
    {
      what: 'no cut of a repertoire',
      collection: { isModel: true, isRepertoireWhite: true },
      cut: 15,
      last: 20,
    },
  ])('$what', ({ collection, cut, last }) => {
    const kept = prepareDrill(model, 'white', collection, cut);
    expect(Math.max(...kept.map((n) => n.moveNumber))).toBe(last);
  });

  it.each([
    [undefined, 15],
    ['lots', 15],
    [12.8, 12],
    [500, 200],
    [-3, 0],
  ])('the cut preference %s reads %i', (value, cut) => {
    expect(modelCut(value)).toBe(cut);
  });

  it.each([
    [{ isRepertoireWhite: true }, 'white'],
    [{ isRepertoireBlack: true }, 'black'],
    [{ isRepertoireWhite: true, isRepertoireBlack: true }, 'white'],
    [{ isModel: true }, 'white'],
  ])('side of %o is %s', (collection, side) => {
    expect(drillSide(collection)).toBe(side);
  });
});

describe('resuming a drill', () => {
  // Since the session was saved, Nxe5 was extended with ...Qe7 and a branch 3. d4 was added.
  const edited = indexTree([
    ...repertoire,
    ...tree([
      ['Qe7', 'Nxe5', 'Qe7', 3, false, 0],
      ['d4', 'Nc6', 'd4', 3, true, 3],
    ]),
  ]);
  it.each([
    {
      what: 'with reached leaves: the extended line and the new branch stay to train',
      saved: { startNodeId: 'Nf3', reached: ['Bb5', 'Nxe5'], unvisited: ['Bc4'] },
      remaining: ['Bc4', 'Nc3', 'd4', 'Qe7', 'd6'],
    },
    {
      what: 'from a start that is gone: the whole tree',
      saved: { startNodeId: '999', reached: ['Bb5'] },
      remaining: ['Bc4', 'Nc3', 'd4', 'Qe7', 'd6'],
    },
    {
      what: 'an older session without reached keeps its unvisited leaves that are still leaves',
      saved: { startNodeId: null, unvisited: ['Nxe5', 'd6'] },
      remaining: ['d6'],
    },
  ])('$what', ({ saved, remaining }) => {
    expect(remainingLeaves(edited, saved)).toEqual(remaining);
  });
});
