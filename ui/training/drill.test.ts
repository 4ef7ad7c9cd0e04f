import { describe, expect, it } from 'vitest';
import {
  advance,
  answer,
  applyEdit,
  attemptOf,
  mistake,
  playOpponent,
  reviewLeaves,
  startDrill,
  type DrillState,
} from './drill';
import { indexTree, type TrainNode } from './tree';

type N = TrainNode & { moveUci: string };
// [id, parent, san, uci, white, order]
const tree = (rows: [string, string | null, string, string, boolean, number][]): N[] =>
  rows.map(([id, parentId, moveSan, moveUci, isWhiteMove, orderIndex]) => ({
    id,
    parentId,
    moveSan,
    moveUci,
    moveNumber: 1,
    isWhiteMove,
    orderIndex,
    nag: null,
  }));

// 1. e4 e5 (1... c5 2. Nf3) 2. Nf3 (2. Nc3) Nc6 (2... d6 3. d4) 3. Bb5
const rows = tree([
  ['e4', null, 'e4', 'e2e4', true, 0],
  ['e5', 'e4', 'e5', 'e7e5', false, 0],
  ['c5', 'e4', 'c5', 'c7c5', false, 1],
  ['Nf3c', 'c5', 'Nf3', 'g1f3', true, 0],
  ['Nf3', 'e5', 'Nf3', 'g1f3', true, 0],
  ['Nc3', 'e5', 'Nc3', 'b1c3', true, 1],
  ['Nc6', 'Nf3', 'Nc6', 'b8c6', false, 0],
  ['d6', 'Nf3', 'd6', 'd7d6', false, 1],
  ['Bb5', 'Nc6', 'Bb5', 'f1b5', true, 0],
  ['d4', 'd6', 'd4', 'd2d4', true, 0],
]);
const index = indexTree(rows);
const same = (a: string, b: string) => a === b;
const legal = () => true;

// Plays the run to its end: the opponent picks the first choice, the user plays what `move` says.
function run(
  state: DrillState,
  move: (expected: string) => string | 'show',
  isLegal: (n: TrainNode) => boolean = legal,
) {
  const steps: string[] = [];
  for (let guard = 0; guard < 100; guard++) {
    const { state: next, step } = advance(state, index, isLegal);
    state = next;
    steps.push(step.kind === 'lineDone' ? `line ${step.report.success ? 'ok' : 'failed'}` : step.kind);
    if (step.kind === 'finished') break;
    if (step.kind === 'opponent') state = playOpponent(state, step.choices[0]!);
    if (step.kind === 'user') {
      const san = move(index.byId.get(step.expected)!.moveSan);
      if (san === 'show') state = mistake(state);
      else state = answer(state, index, san, same).state;
      if (state.showingSolution)
        state = answer(state, index, index.byId.get(step.expected)!.moveSan, same).state;
    }
  }
  return { state, steps };
}

describe('a drill run', () => {
  it('trains every line once and succeeds without a mistake', () => {
    const { state, steps } = run(startDrill(index, 'white', null), (expected) => expected);
    expect(steps.filter((s) => s.startsWith('line'))).toEqual(['line ok', 'line ok', 'line ok', 'line ok']);
    expect(attemptOf(state)).toEqual({
      success: true,
      correctMoves: 10,
      wrongMoves: 0,
      linesTrained: 4,
      linesTotal: 4,
      failedLeafIds: [],
      lineBased: true,
    });
  });

  it('fails the line of a mistake and keeps its leaf', () => {
    let first = true;
    const { state } = run(startDrill(index, 'white', null), (expected) => {
      if (expected === 'Bb5' && first) return ((first = false), 'Bc4');
      return expected;
    });
    expect(attemptOf(state)).toMatchObject({ success: false, wrongMoves: 1, failedLeafIds: ['Bb5'] });
  });

  it.each([
    {
      what: 'a repertoire alternative with lines left is followed',
      san: 'Nc3',
      trained: false,
      result: 'alternative',
    },
    {
      what: 'an alternative trained already is refused',
      san: 'Nc3',
      trained: true,
      result: 'alreadyTrained',
    },
    { what: 'the expected move', san: 'Nf3', trained: false, result: 'correct' },
    { what: 'anything else is a mistake', san: 'd4', trained: false, result: 'mistake' },
  ])('$what', ({ san, trained, result }) => {
    // After 1. e4 e5 the expected move is 2. Nf3, the first continuation with lines left.
    let state: DrillState = { ...startDrill(index, 'white', null), current: 'e5' };
    if (trained) state = { ...state, remaining: state.remaining.filter((l) => l !== 'Nc3') };
    state = advance(state, index, legal).state;
    expect(state.expected).toBe('Nf3');
    const after = answer(state, index, san, same);
    expect(after.result).toBe(result);
    expect(after.state.correct).toBe(result === 'correct' || result === 'alternative' ? 1 : 0);
    expect(after.state.wrong).toBe(result === 'mistake' ? 1 : 0);
  });

  it('skips an unplayable line, drops it from the total and goes back to the start', () => {
    const start = startDrill(index, 'white', 'Nf3');
    const { state, steps } = run(
      start,
      (e) => e,
      (n) => n.id !== 'd4',
    );
    expect(steps).toContain('skipped');
    expect(state.total).toBe(1);
    expect(attemptOf(state)).toMatchObject({ success: true, linesTrained: 1, linesTotal: 1 });
  });

  it('goes back to the start when nothing remains below the current node', () => {
    let state = startDrill(index, 'white', null);
    state = { ...state, current: 'c5', remaining: ['Bb5'] };
    const { state: next, step } = advance(state, index, legal);
    expect(step.kind).toBe('restart');
    expect(next.current).toBeNull();
  });

  it.each([
    { what: 'an early finish without a mistake sends nothing', mistakes: 0, attempt: null },
    {
      what: 'an early finish after a mistake is a failure',
      mistakes: 1,
      attempt: { success: false, linesTrained: 0 },
    },
  ])('$what', ({ mistakes, attempt }) => {
    let state = startDrill(index, 'white', null);
    for (let i = 0; i < mistakes; i++) state = mistake(state);
    const sent = attemptOf(state);
    if (attempt === null) expect(sent).toBeNull();
    else expect(sent).toMatchObject(attempt);
  });

  it('takes new leaves of an edit into the run and returns to the start when the current node goes', () => {
    let state = startDrill(index, 'white', null);
    state = { ...state, current: 'd6', remaining: ['d4', 'Nf3c'], reached: ['Bb5'] };
    const edited = indexTree(
      rows
        .filter((n) => n.id !== 'd6' && n.id !== 'd4')
        .concat(tree([['Bc4', 'Nc6', 'Bc4', 'f1c4', true, 1]])),
    );
    const next = applyEdit(state, index, edited);
    expect(next.remaining).toEqual(['Nf3c', 'Bc4']);
    expect(next.current).toBeNull();
    expect(next.total).toBe(3);
  });
});

describe('review leaves', () => {
  const extended = indexTree(
    rows.concat(
      tree([
        ['a6', 'Bb5', 'a6', 'a7a6', false, 0],
        ['Ba4', 'a6', 'Ba4', 'b5a4', true, 0],
      ]),
    ),
  );
  it.each([
    { what: 'by id', index, failed: [{ id: 'd4' }], leaves: ['d4'] },
    {
      what: 'by line when the id is another server’s',
      index,
      failed: [{ id: '77', line: ['e2e4', 'c7c5', 'g1f3'] }],
      leaves: ['Nf3c'],
    },
    {
      what: 'an extended leaf stands for the leaves below',
      index: extended,
      failed: [{ id: 'Bb5' }],
      leaves: ['Ba4'],
    },
    {
      what: 'nothing when the line is gone',
      index,
      failed: [{ id: '77', line: ['d2d4'] }, { id: '78' }],
      leaves: [],
    },
  ])('$what', ({ index: tree, failed, leaves }) => {
    expect(reviewLeaves(tree, failed)).toEqual(leaves);
  });
});
