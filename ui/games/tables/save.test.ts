import { beforeAll, describe, expect, it } from 'vitest';
import { START_FEN } from '../../core/chess';
import { loadChessCoreForTests } from '../../core/chess/testing';
import { sanOf } from '../../board/legal';
import { annotate, emptyState, playMove, positionOf, type TablesState } from './boardState';
import { pgnFileBase, saveBoard, saveBody, treeOrder } from './save';

beforeAll(loadChessCoreForTests);

function play(s: TablesState, uci: string): TablesState {
  const move = { from: uci.slice(0, 2), to: uci.slice(2, 4) };
  return playMove(s, move, sanOf(positionOf(s), move)!);
}

const fields = { white: 'Anna', black: '', event: '', result: '1-0', gameType: 'unknown' };

// 1. e4 e5 (1... c5 2. Nf3) 2. Nf3, annotated on the variation.
function board(start = START_FEN): TablesState {
  let s = play(play(emptyState(start, false), 'e2e4'), 'e7e5');
  const e4 = s.nodes[0]!.id;
  s = play({ ...s, currentId: e4 }, 'c7c5');
  s = play(s, 'g1f3');
  const e5 = s.nodes.find((n) => n.moveSan === 'e5')!.id;
  s = play({ ...s, currentId: e5 }, 'g1f3');
  const c5 = s.nodes.find((n) => n.moveSan === 'c5')!.id;
  return annotate(s, c5, {
    nag: 5,
    commentAfter: 'Sicilian',
    boardAnnotations: { arrows: [['c7', 'c5', '#34c759']], squares: { d4: '#3b82f6' } },
  });
}

describe('the save request', () => {
  it('sends every node once, parents first, each followed by its subtree in order', () => {
    const order = treeOrder(board().nodes).map((n) => n.moveSan);
    expect(order).toEqual(['e4', 'e5', 'Nf3', 'c5', 'Nf3']);
  });

  it('carries the annotations, the headers and the start when it is not the standard one', () => {
    const s = { ...board(), meta: { site: 'Girona', annotator: '', whiteElo: 2100, result: '0-1' } };
    const body = saveBody(s, fields);
    expect(body).toMatchObject({
      white: 'Anna',
      black: '?',
      result: '1-0',
      gameType: 'unknown',
      site: 'Girona',
      whiteElo: 2100,
    });
    expect(body).not.toHaveProperty('event');
    expect(body).not.toHaveProperty('startingFen');
    expect(body).not.toHaveProperty('annotator');
    const c5 = (body.nodes as Record<string, unknown>[]).find((n) => n.moveSan === 'c5');
    expect(c5).toMatchObject({
      fromSquare: 'c7',
      toSquare: 'c5',
      nag: 5,
      commentAfter: 'Sicilian',
      boardAnnotations: { arrows: [['c7', 'c5', '#34c759']], squares: { d4: '#3b82f6' } },
    });
    const other = '4k3/8/8/8/8/8/4P3/4K3 w - - 0 1';
    const fromOther = saveBody(play(emptyState(other, false), 'e2e4'), { ...fields, event: ' Club ' });
    expect(fromOther).toMatchObject({ startingFen: other, event: 'Club' });
  });

  it('refuses a tree over the size limit without sending it', async () => {
    let s = play(emptyState(START_FEN, false), 'e2e4');
    s = annotate(s, s.currentId!, { commentAfter: 'x'.repeat(2 * 1024 * 1024) });
    await expect(saveBoard('1', s, fields)).resolves.toEqual({ ok: false, tooLarge: true, message: '' });
  });

  it.each([
    [{ white: '', black: '' }, 'analisi-vesklar'],
    [{ white: 'Anna', black: ' ' }, 'Anna-vesklar'],
    [{ white: '', black: 'Pau' }, 'analisi-Pau'],
  ])('names the PGN file after the players %#', (names, base) => {
    expect(pgnFileBase(names)).toBe(base);
  });
});
