import { describe, expect, it } from 'vitest';
import { indexTree, lines, type TrainNode } from '../tree';
import { drillResume, learnResume, linesThrough, taskFailedLeaves } from './session';
import { nextGame } from './nextGame';

// [id, parent, white, order]
const tree = (rows: [string, string | null, boolean, number][]): TrainNode[] =>
  rows.map(([id, parentId, isWhiteMove, orderIndex]) => ({
    id,
    parentId,
    moveSan: id,
    moveNumber: 1,
    isWhiteMove,
    orderIndex,
    nag: null,
  }));

// 1. e4 e5 (1... c5 2. Nf3) 2. Nf3 (2. Nc3) : lines e4-e5-Nf3, e4-e5-Nc3, e4-c5-Nf3c
const base = tree([
  ['e4', null, true, 0],
  ['e5', 'e4', false, 0],
  ['c5', 'e4', false, 1],
  ['Nf3', 'e5', true, 0],
  ['Nc3', 'e5', true, 1],
  ['Nf3c', 'c5', true, 0],
]);
const index = indexTree(base);
// The same game after another window added 2... Nc6 to 2. Nf3 and a new branch 2. Bc4.
const grown = indexTree(
  base.concat(
    tree([
      ['Nc6', 'Nf3', false, 0],
      ['Bc4', 'e5', true, 2],
    ]),
  ),
);

describe('resuming a drill', () => {
  it.each([
    {
      what: 'reached leaves stay out, lines added since are trained',
      tree: grown,
      saved: { startNodeId: null, reached: ['Nf3', 'Nc3'], unvisited: ['Nf3c'] },
      task: null,
      remaining: ['Nc6', 'Bc4', 'Nf3c'],
      done: 1,
    },
    {
      what: 'an older session keeps its unvisited leaves that are still leaves',
      tree: index,
      saved: { startNodeId: null, unvisited: ['Nc3', 'gone'] },
      task: null,
      remaining: ['Nc3'],
      done: 2,
    },
    {
      what: 'a start that is gone trains from the beginning',
      tree: index,
      saved: { startNodeId: '999', reached: ['Nf3'] },
      task: null,
      remaining: ['Nc3', 'Nf3c'],
      done: 1,
    },
    {
      what: 'from a start on the tree, the leaves below it',
      tree: index,
      saved: { startNodeId: 'e5', reached: ['Nf3'] },
      task: null,
      remaining: ['Nc3'],
      done: 1,
    },
    {
      what: 'a session of another review is not offered',
      tree: index,
      saved: { startNodeId: null, reached: ['Nf3'], reviewTaskId: '5' },
      task: null,
      remaining: null,
    },
    {
      what: 'a session of this review is',
      tree: index,
      saved: { startNodeId: null, reached: ['Nf3'], reviewTaskId: 5 },
      task: '5',
      remaining: ['Nc3', 'Nf3c'],
      done: 1,
    },
    {
      what: 'nothing reached: not offered',
      tree: index,
      saved: { startNodeId: null, reached: [] },
      task: null,
      remaining: null,
    },
    {
      what: 'everything reached: not offered',
      tree: index,
      saved: { startNodeId: null, reached: ['Nf3', 'Nc3', 'Nf3c'] },
      task: null,
      remaining: null,
    },
    { what: 'no session', tree: index, saved: null, task: null, remaining: null },
  ])('$what', ({ tree: t, saved, task, remaining, done }) => {
    const resume = drillResume(t, saved, task, 'white');
    expect(resume?.resumed.remaining ?? null).toEqual(remaining);
    if (resume) {
      expect(resume.done).toBe(done);
      expect(resume.total).toBe(resume.resumed.remaining.length + resume.resumed.reached.length);
    }
  });

  it('restores side, counters, error flag and the failed leaves still in the tree', () => {
    const resume = drillResume(
      index,
      {
        side: 'black',
        startNodeId: null,
        reached: ['Nf3', 'Nc3'],
        correct: 4,
        wrong: 2,
        hasError: true,
        failedLeaves: ['Nc3', '404'],
      },
      null,
      'white',
    );
    expect(resume).toMatchObject({
      side: 'black',
      resumed: { correct: 4, wrong: 2, hasError: true, failedLeaves: ['Nc3'], reached: ['Nf3', 'Nc3'] },
    });
  });

  it('keeps a review to its failed leaves', () => {
    const resume = drillResume(index, { startNodeId: null, reached: ['Nc3'] }, null, 'white', [
      'Nc3',
      'Nf3c',
    ]);
    expect(resume).toMatchObject({ done: 1, total: 2, resumed: { remaining: ['Nf3c'] } });
  });
});

describe('resuming a learn run', () => {
  const all = lines(index);
  it.each([
    {
      what: 'the line ending at the saved leaf',
      saved: { startNodeId: null, lineIdx: 0, leafId: 'Nf3c', doneLeaves: ['Nf3'] },
      lineIdx: 2,
    },
    {
      what: 'the saved index when its leaf is gone, kept within the lines',
      saved: { startNodeId: null, lineIdx: 7, leafId: 'gone', doneLeaves: ['Nf3'] },
      lineIdx: 2,
    },
    {
      what: 'nothing at the first line with none done',
      saved: { startNodeId: null, lineIdx: 0, leafId: 'Nf3', doneLeaves: [] },
      lineIdx: null,
    },
    {
      what: 'nothing when every line is done',
      saved: { startNodeId: null, lineIdx: 2, leafId: 'Nf3c', doneLeaves: ['Nf3', 'Nc3', 'Nf3c'] },
      lineIdx: null,
    },
    {
      what: 'lines through the start only',
      saved: { startNodeId: 'e5', lineIdx: 1, leafId: 'Nc3', doneLeaves: ['Nf3'] },
      lineIdx: 1,
    },
  ])('$what', ({ saved, lineIdx }) => {
    expect(learnResume(index, all, saved, 'white')?.lineIdx ?? null).toBe(lineIdx);
  });

  it('counts only the lines through the start', () => {
    expect(linesThrough(all, 'c5')).toEqual([['e4', 'c5', 'Nf3c']]);
  });
});

describe('the next game', () => {
  const games = [{ id: '1' }, { id: '2' }, { id: '3' }, { id: '4' }];
  it.each([
    {
      what: 'a game never trained comes first',
      records: { '2': { dueDate: '2026-01-01T00:00:00Z' }, '4': { dueDate: '2026-01-02T00:00:00Z' } },
      next: '3',
    },
    {
      what: 'then the one due soonest',
      records: {
        '2': { dueDate: '2026-03-01T00:00:00Z' },
        '3': { dueDate: '2026-01-01T00:00:00Z' },
        '4': { dueDate: '2026-02-01T00:00:00Z' },
      },
      next: '3',
    },
    {
      what: 'excluded games are left out',
      records: { '2': { excluded: true }, '3': { excluded: true }, '4': { dueDate: '2026-01-01T00:00:00Z' } },
      next: '4',
    },
    {
      what: 'none when only this game is left',
      records: { '2': { excluded: true }, '3': { excluded: true }, '4': { excluded: true } },
      next: null,
    },
  ])('$what', ({ records, next }) => {
    expect(nextGame(games, records, '1')).toBe(next);
  });
});

describe("a task's failed leaves", () => {
  it.each([
    {
      what: 'as id and line',
      task: { failedLeaves: [{ id: 12, line: ['e2e4'] }, '13'] },
      leaves: [{ id: '12', line: ['e2e4'] }, { id: '13' }],
    },
    {
      what: 'as ids and lines side by side',
      task: { failedLeafIds: ['12', 13], failedLines: [['e2e4']] },
      leaves: [
        { id: '12', line: ['e2e4'] },
        { id: '13', line: undefined },
      ],
    },
    {
      what: "in the task record's payload",
      task: { id: '5', kind: 'review-failed', payload: { failedLeafIds: [12], failedLines: [['d2d4']] } },
      leaves: [{ id: '12', line: ['d2d4'] }],
    },
    { what: 'none', task: { status: 'open' }, leaves: [] },
    { what: 'none in an empty payload', task: { status: 'open', payload: {} }, leaves: [] },
  ])('$what', ({ task, leaves }) => {
    expect(taskFailedLeaves(task)).toEqual(leaves);
  });
});
