// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import type { RepertoireTask } from '../../core/api/repertoireTasks';
import { loadChessCoreForTests } from '../../core/chess/testing';
import { nodesFromPgn } from '../../notation/testing';
import {
  analysisPath,
  blackOnly,
  cleanTaskView,
  expectedShown,
  failedLines,
  groupByKind,
  movePrefix,
  readTaskView,
  repeatCount,
  scanDatesProblem,
  scanSummary,
  taskNode,
  taskPath,
  taskShownOn,
  TASK_VIEW_KEY,
} from './rules';

await loadChessCoreForTests();

const task = (over: Partial<RepertoireTask>): RepertoireTask => ({
  id: '9',
  kind: 'review-import',
  status: 'open',
  game: { id: '41' },
  ...over,
});

describe('the remembered view', () => {
  it.each([
    [null, { status: 'open', sort: 'created', dir: 'desc' }],
    [{ status: 'dismissed' }, { status: 'closed', sort: 'created', dir: 'desc' }],
    [
      { status: 'done', sort: 'elo', dir: 'asc' },
      { status: 'closed', sort: 'elo', dir: 'asc' },
    ],
    [
      { status: 'closed', sort: 'date' },
      { status: 'closed', sort: 'date', dir: 'desc' },
    ],
    [
      { status: 'weird', sort: 'name', dir: 'up' },
      { status: 'open', sort: 'created', dir: 'desc' },
    ],
    ['garbage', { status: 'open', sort: 'created', dir: 'desc' }],
  ])('%j reads as %j', (stored, view) => {
    expect(cleanTaskView(stored)).toEqual(view);
  });

  it('ignores a corrupt stored view', () => {
    sessionStorage.setItem(TASK_VIEW_KEY, '{not json');
    expect(readTaskView()).toEqual({ status: 'open', sort: 'created', dir: 'desc' });
    sessionStorage.setItem(TASK_VIEW_KEY, JSON.stringify({ status: 'dismissed', sort: 'elo' }));
    expect(readTaskView()).toEqual({ status: 'closed', sort: 'elo', dir: 'desc' });
  });
});

describe('where a task leads', () => {
  it.each([
    ['a game of this computer', task({}), '/games/41?task=9'],
    ['a cloud game', task({ game: { id: 'cloud:77' } }), '/cloud/77?task=9'],
    ['an open task with a working copy', task({ workGameId: '55' }), '/games/55?task=9'],
    ['a done task with a working copy', task({ status: 'done', workGameId: '55' }), '/games/41?task=9'],
    ['failed lines', task({ kind: 'review-failed' }), '/training/41?review=9'],
    [
      'failed lines of a cloud game',
      task({ kind: 'review-failed', game: { id: 'cloud:7' } }),
      '/cloud/7?review=9',
    ],
    ['no game', task({ game: null }), null],
  ])('%s', (_, t, path) => {
    expect(taskPath(t)).toBe(path);
  });

  it.each([
    [
      'a deviation with its repertoire game',
      task({
        kind: 'deviation-mine',
        payload: { repGameId: 3, fen: 'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -' },
      }),
      '/games/3?fen=rnbqkbnr%2Fpppppppp%2F8%2F8%2F4P3%2F8%2FPPPP1PPP%2FRNBQKBNR+b+KQkq+-',
    ],
    [
      'a cloud repertoire game',
      task({ kind: 'deviation-theirs', payload: { repGameId: 'cloud:8' } }),
      '/cloud/8',
    ],
    ['a deviation without one', task({ kind: 'deviation-theirs', payload: {} }), null],
    ['a review', task({ payload: { repGameId: 3 } }), null],
  ])('the analysis of %s', (_, t, path) => {
    expect(analysisPath(t)).toBe(path);
  });
});

describe('what a row shows', () => {
  it('names the move with the side that played it', () => {
    expect(movePrefix({ moveNumber: 12, isWhiteMove: true })).toBe('12.');
    expect(movePrefix({ moveNumber: 12, isWhiteMove: false })).toBe('12…');
    expect(movePrefix({})).toBeNull();
  });

  it('shows four expected moves and says when there were more', () => {
    expect(expectedShown({ expectedSan: ['a3', 'b3', 'c3', 'd3', 'e3', 'f3'] })).toEqual({
      moves: ['a3', 'b3', 'c3', 'd3'],
      more: true,
    });
    expect(expectedShown({ expectedSan: ['a3', 'b3', 'c3', 'd3'] })).toEqual({
      moves: ['a3', 'b3', 'c3', 'd3'],
      more: false,
    });
    expect(expectedShown(null)).toEqual({ moves: [], more: false });
  });

  it('counts repeated deviations and failed lines', () => {
    expect([{ count: 3 }, { count: 1 }, {}, null].map(repeatCount)).toEqual([3, 1, 1, 1]);
    expect([{ failedLeafIds: [1, 2] }, {}].map(failedLines)).toEqual([2, 0]);
  });

  it('groups the rows by kind in a fixed order, keeping the order inside a kind', () => {
    const rows = [
      task({ id: '1', kind: 'deviation-theirs' }),
      task({ id: '2', kind: 'review-import' }),
      task({ id: '3', kind: 'deviation-theirs' }),
    ];
    expect(groupByKind(rows).map((g) => [g.kind, g.tasks.map((t) => t.id)])).toEqual([
      ['review-import', ['2']],
      ['deviation-theirs', ['1', '3']],
    ]);
  });

  it('flips the board for a repertoire kept for Black only', () => {
    expect(blackOnly({ isRepertoireBlack: true })).toBe(true);
    expect(blackOnly({ isRepertoireBlack: true, isRepertoireWhite: true })).toBe(false);
    expect(blackOnly(null)).toBe(false);
  });
});

describe('the move the game page opens at', () => {
  // 1. e4 e5 2. Nf3 (2. Nc3 Nc6 3. Nf3) 2... Nc6 3. Nc3: after 3. Nc3 and after 3. Nf3 of the
  // variation the position is the same.
  const nodes = nodesFromPgn('1. e4 e5 2. Nf3 (2. Nc3 Nc6 3. Nf3) 2... Nc6 3. Nc3 Nf6 *');
  const id = (san: string, main = true) => nodes.find((n) => n.moveSan === san && n.isMainLine === main)!.id;
  const afterNc3 = nodes.find((n) => n.moveSan === 'Nc3' && n.isMainLine)!.fen;

  it.each([
    ['the main-line node of that position first', { fen: afterNc3 }, false, id('Nc3')],
    ['a six-field position', { fen: `${afterNc3} 3 3` }, false, id('Nc3')],
    ['the copy by its own position', { fen: 'nowhere w - -', workFen: afterNc3 }, true, id('Nc3')],
    [
      'the number and side when no position matches',
      { fen: '8/8/8/8/8/8/8/K1k5 w - -', moveNumber: 2, isWhiteMove: false },
      false,
      id('Nc6'),
    ],
    [
      'the last move of that number without the side',
      { moveNumber: 3, isWhiteMove: false },
      false,
      id('Nf6'),
    ],
    ['nothing when the number is past the end', { moveNumber: 9, isWhiteMove: true }, false, null],
  ])('%s', (_, payload, onCopy, expected) => {
    expect(taskNode(nodes, task({ payload }), onCopy)).toBe(expected);
  });

  it('knows whether the page shows the game or its copy', () => {
    const t = task({ workGameId: '55' });
    expect([taskShownOn(t, '41'), taskShownOn(t, '55'), taskShownOn(t, '7')]).toEqual(['game', 'copy', null]);
  });
});

describe("the search's dates and answer", () => {
  it.each([
    ['', '', null],
    ['2024-01-01', '', null],
    ['2024-01-01', '2024-01-01', null],
    ['2024-02-01', '2024-01-31', 'repertoireTasks.scan.reversed'],
    ['2024-13-01', '', 'repertoireTasks.scan.badDate'],
    ['01/02/2024', '', 'repertoireTasks.scan.badDate'],
  ])('%j to %j', (from, to, problem) => {
    expect(scanDatesProblem(from, to)).toBe(problem);
  });

  const answer = {
    scanned: 10,
    matches: 4,
    depth: 10,
    created: 2,
    total: 10,
    deviationsOn: false,
    deviationsNoNames: false,
    deviations: 0,
    deviationsCreated: 0,
    deviationsBumped: 0,
    truncated: false,
    continueTo: null,
  };
  it.each([
    ['the counts', answer, { kind: 'counts', deviations: false, noNames: false, continueTo: null }],
    ['no game in the range', { ...answer, scanned: 0, total: 0 }, { kind: 'empty', reason: 'noGames' }],
    ['games but no repertoire', { ...answer, scanned: 0 }, { kind: 'empty', reason: 'noRepertoire' }],
    [
      'deviations without names',
      { ...answer, deviationsOn: true, deviationsNoNames: true },
      { kind: 'counts', deviations: true, noNames: true, continueTo: null },
    ],
    [
      'a cut search',
      { ...answer, total: 9000, scanned: 5000, truncated: true, continueTo: '2023-05-01' },
      { kind: 'counts', deviations: false, noNames: false, continueTo: '2023-05-01' },
    ],
  ])('%s', (_, r, summary) => {
    expect(scanSummary(r)).toEqual(summary);
  });
});
