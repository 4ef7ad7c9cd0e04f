// The cached list after an accepted edit: followed when the core agrees with the server's answer,
// given up (read again) when it does not.
import { describe, expect, it } from 'vitest';
import { loadChessCoreForTests } from '../../core/chess/testing';
import type { NodeRecord } from '../../core/chess';
import { nodesFromPgn } from '../../notation/testing';
import { afterAddMove, afterDelete, afterReplace, afterTag } from './treeEdits';

await loadChessCoreForTests();

const game = () => nodesFromPgn('1. e4 e5 2. Nf3 (2. Bc4) Nc6 *').map((n) => ({ ...n, tags: [] }));
const bySan = (nodes: NodeRecord[], san: string) => nodes.find((n) => n.moveSan === san)!;

describe('replaying an accepted edit on the cached list', () => {
  it('adds the new move under the id the server gave it, with no tags yet', () => {
    const nodes = game();
    const parent = bySan(nodes, 'Nc6');
    const out = afterAddMove(
      nodes,
      null,
      { parentId: parent.id, from: 'f1', to: 'b5' },
      { id: '9001', created: true },
    );
    const added = out!.nodes.find((n) => n.id === '9001')!;
    expect(added).toMatchObject({ moveSan: 'Bb5', parentId: parent.id, isMainLine: true, tags: [] });
    expect(out!.nodes).toHaveLength(nodes.length + 1);
  });

  it.each([
    ['an existing move the list lacks', { id: '777', created: false }, { from: 'g1', to: 'f3' }],
    ['a move the core finds illegal here', { id: '9002', created: true }, { from: 'e1', to: 'e3' }],
  ])('gives up on %s', (_, answer, squares) => {
    const nodes = game();
    expect(afterAddMove(nodes, null, { parentId: bySan(nodes, 'e5').id, ...squares }, answer)).toBeNull();
  });

  it('keeps the list for a move that was already there', () => {
    const nodes = game();
    const nf3 = bySan(nodes, 'Nf3');
    expect(
      afterAddMove(
        nodes,
        null,
        { parentId: bySan(nodes, 'e5').id, from: 'g1', to: 'f3' },
        { id: nf3.id, created: false },
      )!.nodes,
    ).toBe(nodes);
  });

  it('gives up when the server removed other moves than the core would', () => {
    const nodes = game();
    const nf3 = bySan(nodes, 'Nf3');
    const move = { from: 'f1', to: 'c4' };
    expect(afterReplace(nodes, null, nf3.id, { from: 'b1', to: 'c3' }, { removed: 5 })).toBeNull();
    expect(afterReplace(nodes, null, nf3.id, move, { removed: 0 })).toBeNull();
  });

  it('gives up on a node the list no longer has', () => {
    expect(afterDelete(game(), 'gone')).toBeNull();
    expect(afterTag(game(), 'gone', { id: '1' }, true)).toBeNull();
  });

  it('puts a tag on once and takes it off again', () => {
    const nodes = game();
    const e4 = bySan(nodes, 'e4');
    const tag = { id: '5', name: 'Plan', color: '#123456' };
    const on = afterTag(afterTag(nodes, e4.id, tag, true)!.nodes, e4.id, tag, true)!;
    expect(bySan(on.nodes, 'e4').tags).toEqual([tag]);
    expect(bySan(afterTag(on.nodes, e4.id, tag, false)!.nodes, 'e4').tags).toEqual([]);
  });
});
