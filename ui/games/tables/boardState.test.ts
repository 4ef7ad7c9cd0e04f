import { beforeAll, describe, expect, it } from 'vitest';
import { START_FEN } from '../../core/chess';
import { loadChessCoreForTests } from '../../core/chess/testing';
import type { BoardMove } from '../../board/legal';
import { sanOf } from '../../board/legal';
import {
  annotate,
  editTree,
  emptyState,
  hasContent,
  nextLocalId,
  playMove,
  positionOf,
  readTablesParams,
  type TablesState,
} from './boardState';

beforeAll(loadChessCoreForTests);

const BLACK_TO_MOVE = 'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1';

/** Plays squares like "e2e4" from the current node, as the board does. */
function play(s: TablesState, ...moves: string[]): TablesState {
  for (const uci of moves) {
    const move: BoardMove = { from: uci.slice(0, 2), to: uci.slice(2, 4) };
    const san = sanOf(positionOf(s), move);
    if (!san) throw new Error(`illegal ${uci}`);
    s = playMove(s, move, san);
  }
  return s;
}

describe('the page query', () => {
  it.each([
    ['', START_FEN, false, ''],
    [`fen=${encodeURIComponent(BLACK_TO_MOVE)}`, BLACK_TO_MOVE, true, ''],
    [`fen=${encodeURIComponent(BLACK_TO_MOVE)}&orientation=white`, BLACK_TO_MOVE, false, ''],
    [`fen=${encodeURIComponent(START_FEN)}&orientation=black`, START_FEN, true, ''],
    ['fen=not+a+position', START_FEN, false, ''],
    [`fen=${encodeURIComponent(`  ${BLACK_TO_MOVE}  `)}&title=%20Study%20`, BLACK_TO_MOVE, true, 'Study'],
    ['orientation=sideways', START_FEN, false, ''],
    ['fen=8%2F8%2F8%2F8%2F8%2F8%2F8%2FK6k%20b', '8/8/8/8/8/8/8/K6k b - - 0 1', true, ''],
  ])('%s', (query, entryFen, flipped, title) => {
    expect(readTablesParams(new URLSearchParams(query))).toEqual({ entryFen, flipped, title });
  });
});

describe('playing on the board', () => {
  it('selects a move that is already there and adds another as a variation', () => {
    let s = play(emptyState(START_FEN, false), 'e2e4');
    const e4 = s.currentId!;
    s = { ...s, currentId: null };
    s = play(s, 'e2e4');
    expect(s.nodes).toHaveLength(1);
    expect(s.currentId).toBe(e4);
    s = play({ ...s, currentId: null }, 'd2d4');
    const d4 = s.nodes.find((n) => n.moveSan === 'd4')!;
    expect(d4).toMatchObject({ orderIndex: 1, isMainLine: false, parentId: null, moveNumber: 1 });
    expect(s.currentId).toBe(d4.id);
  });

  it('numbers ids above the highest one a restored tree uses', () => {
    const s = play(emptyState(START_FEN, false), 'e2e4', 'e7e5');
    const restored = {
      ...s,
      nodes: s.nodes.map((n, i) => ({
        ...n,
        id: i === 0 ? 'loc-7' : 'loc-3',
        parentId: i === 1 ? 'loc-7' : null,
      })),
    };
    expect(nextLocalId(restored.nodes)).toBe('loc-8');
    expect(play({ ...restored, currentId: 'loc-3' }, 'g1f3').currentId).toBe('loc-8');
  });

  it('plays Black first from a position with Black to move', () => {
    const s = play(emptyState(BLACK_TO_MOVE, true), 'e7e5');
    expect(s.nodes[0]).toMatchObject({ moveSan: 'e5', isWhiteMove: false, moveNumber: 1 });
  });
});

describe('local edits', () => {
  it('keeps drawings and symbols on the node, and clears drawings to null', () => {
    let s = play(emptyState(START_FEN, false), 'e2e4');
    const id = s.currentId!;
    s = annotate(s, id, {
      nag: 1,
      boardAnnotations: { arrows: [['e2', 'e4', '#34c759']], squares: { e4: '#eb4034' } },
    });
    expect(s.nodes[0]).toMatchObject({ nag: 1, boardAnnotations: { arrows: [['e2', 'e4', '#34c759']] } });
    s = annotate(s, id, { boardAnnotations: null });
    expect(s.nodes[0]!.boardAnnotations?.arrows ?? []).toEqual([]);
    expect(annotate(s, 'loc-99', { nag: 2 })).toBe(s);
  });

  it('deleting makes the parent current; trimming up to a move moves the start', () => {
    let s = play(emptyState(START_FEN, false), 'e2e4', 'e7e5', 'g1f3');
    const [e4, e5] = s.nodes.map((n) => n.id);
    const deleted = editTree(s, 'delete', e5!);
    expect(deleted.nodes.map((n) => n.moveSan)).toEqual(['e4']);
    expect(deleted.currentId).toBe(e4);
    s = editTree(s, 'trimBefore', e5!);
    expect(s.startFen.split(' ').slice(0, 2)).toEqual(['rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR', 'b']);
    expect(s.nodes.map((n) => n.moveSan)).toEqual(['e5', 'Nf3']);
    expect(s.currentId).toBe(s.nodes.find((n) => n.moveSan === 'Nf3')!.id);
  });

  it('a trim that removes the current move goes back to the start', () => {
    const s = play(emptyState(START_FEN, false), 'e2e4', 'e7e5');
    const trimmed = editTree(s, 'trimFrom', s.nodes[0]!.id);
    expect(trimmed.nodes).toHaveLength(1);
    expect(trimmed.currentId).toBeNull();
  });
});

describe('what counts as content', () => {
  const empty = emptyState(START_FEN, false);
  it.each([
    ['nothing', empty, false],
    ['blank names', { ...empty, white: '  ', meta: { site: '' } }, false],
    ['White', { ...empty, white: 'Anna' }, true],
    ['Event', { ...empty, event: 'Club' }, true],
    ['another header', { ...empty, meta: { site: 'Girona' } }, true],
    ['an Elo', { ...empty, meta: { whiteElo: 2100 } }, true],
  ])('%s', (_, state, content) => {
    expect(hasContent(state)).toBe(content);
  });
});
