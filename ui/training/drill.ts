// The drill run as pure steps over its state: the trainer screen draws the state, plays the timers and
// sends what the steps return (line reports, the session, the attempt).
import type { Side, TrainNode, TreeIndex } from './tree';
import { leavesFrom } from './tree';

export interface DrillState {
  side: Side;
  startNodeId: string | null;
  current: string | null; // null: the start position
  remaining: string[];
  reached: string[];
  total: number;
  correct: number;
  wrong: number;
  hasError: boolean;
  lineError: boolean;
  lineCorrect: number; // since the last line report
  lineWrong: number;
  failedLeaves: string[];
  expected: string | null;
  showingSolution: boolean;
  completed: boolean;
}

export interface Resumed {
  remaining: string[];
  reached: string[];
  correct: number;
  wrong: number;
  hasError: boolean;
  failedLeaves: string[];
}

export function startDrill(
  index: TreeIndex,
  side: Side,
  startNodeId: string | null,
  resumed?: Resumed,
): DrillState {
  const start = startNodeId !== null && index.byId.has(startNodeId) ? startNodeId : null;
  const remaining = resumed ? resumed.remaining : leavesFrom(index, start);
  const reached = resumed ? resumed.reached.filter((l) => index.byId.has(l)) : [];
  return {
    side,
    startNodeId: start,
    current: start,
    remaining,
    reached,
    total: remaining.length + reached.length,
    correct: resumed?.correct ?? 0,
    wrong: resumed?.wrong ?? 0,
    hasError: resumed?.hasError ?? false,
    lineError: false,
    lineCorrect: 0,
    lineWrong: 0,
    failedLeaves: resumed?.failedLeaves ?? [],
    expected: null,
    showingSolution: false,
    completed: false,
  };
}

export type Step =
  | { kind: 'user'; expected: string } // the board waits for the user's move
  | { kind: 'opponent'; choices: string[] } // play one of them after the pause
  | { kind: 'lineDone'; report: { success: boolean; correctMoves: number; wrongMoves: number } }
  | { kind: 'skipped'; leaves: string[] } // "Unplayable line: skipped"
  | { kind: 'restart' } // nothing left below this node: back to the start
  | { kind: 'finished' };

const childrenOf = (index: TreeIndex, id: string | null) =>
  id === null ? index.firstMoves : (index.children.get(id) ?? []);

// Back to the starting node (the start position when it is gone), or the end when nothing remains.
function backToStart(state: DrillState, index: TreeIndex): DrillState {
  const start = state.startNodeId !== null && index.byId.has(state.startNodeId) ? state.startNodeId : null;
  return {
    ...state,
    current: start,
    expected: null,
    showingSolution: false,
    completed: state.remaining.length === 0,
  };
}

// What happens at the current position. A leaf ends its line; a position whose continuations are all
// trained or unplayable sends the run back to its start (or ends it) instead of waiting for a move.
export function advance(
  state: DrillState,
  index: TreeIndex,
  isLegal: (node: TrainNode) => boolean,
): { state: DrillState; step: Step } {
  if (state.completed || state.remaining.length === 0)
    return { state: { ...state, completed: true }, step: { kind: 'finished' } };
  const children = childrenOf(index, state.current);
  if (state.current !== null && children.length === 0) {
    const leaf = state.current;
    const report = {
      success: !state.lineError,
      correctMoves: state.lineCorrect,
      wrongMoves: state.lineWrong,
    };
    const next: DrillState = {
      ...state,
      remaining: state.remaining.filter((l) => l !== leaf),
      reached: state.reached.includes(leaf) ? state.reached : [...state.reached, leaf],
      failedLeaves:
        state.lineError && !state.failedLeaves.includes(leaf)
          ? [...state.failedLeaves, leaf]
          : state.failedLeaves,
      lineError: false,
      lineCorrect: 0,
      lineWrong: 0,
    };
    return { state: backToStart(next, index), step: { kind: 'lineDone', report } };
  }
  const remaining = new Set(state.remaining);
  const open = children.filter((c) => [...(index.leavesBelow.get(c.id) ?? [])].some((l) => remaining.has(l)));
  if (open.length === 0) {
    const next = backToStart(state, index);
    return { state: next, step: next.completed ? { kind: 'finished' } : { kind: 'restart' } };
  }
  const userMoves = open[0]!.isWhiteMove === (state.side === 'white');
  if (!userMoves) return { state, step: { kind: 'opponent', choices: open.map((c) => c.id) } };
  const playable = open.find(isLegal);
  if (!playable) {
    const below = new Set(state.current === null ? index.leaves : index.leavesBelow.get(state.current));
    const skipped = state.remaining.filter((l) => below.has(l));
    const next = backToStart(
      {
        ...state,
        remaining: state.remaining.filter((l) => !below.has(l)),
        total: state.total - skipped.length,
      },
      index,
    );
    return { state: next, step: { kind: 'skipped', leaves: skipped } };
  }
  return { state: { ...state, expected: playable.id }, step: { kind: 'user', expected: playable.id } };
}

export type Answer = 'correct' | 'alternative' | 'alreadyTrained' | 'mistake' | 'ignored';

// The user's move, compared by the chess core's SAN equivalence. After a mistake only the expected move
// plays, and other tries are neither counted nor refused.
export function answer(
  state: DrillState,
  index: TreeIndex,
  san: string,
  equivalent: (played: string, expected: string) => boolean,
): { state: DrillState; result: Answer } {
  const expected = state.expected ? index.byId.get(state.expected) : undefined;
  if (!expected || state.completed) return { state, result: 'ignored' };
  const played = (node: TrainNode): DrillState => ({
    ...state,
    current: node.id,
    expected: null,
    showingSolution: false,
    correct: state.showingSolution ? state.correct : state.correct + 1,
    lineCorrect: state.showingSolution ? state.lineCorrect : state.lineCorrect + 1,
  });
  if (equivalent(san, expected.moveSan)) return { state: played(expected), result: 'correct' };
  if (state.showingSolution) return { state, result: 'ignored' };
  const remaining = new Set(state.remaining);
  const sibling = childrenOf(index, state.current).find(
    (c) => c.id !== expected.id && equivalent(san, c.moveSan),
  );
  if (sibling) {
    const open = [...(index.leavesBelow.get(sibling.id) ?? [])].some((l) => remaining.has(l));
    return open ? { state: played(sibling), result: 'alternative' } : { state, result: 'alreadyTrained' };
  }
  return { state: mistake(state), result: 'mistake' };
}

// A wrong move, or "Show the move": the line is failed and the expected move is shown.
export function mistake(state: DrillState): DrillState {
  return {
    ...state,
    wrong: state.wrong + 1,
    lineWrong: state.lineWrong + 1,
    hasError: true,
    lineError: true,
    showingSolution: true,
  };
}

export const playOpponent = (state: DrillState, nodeId: string): DrillState => ({
  ...state,
  current: nodeId,
});

// The attempt the run sends when it ends. None when nothing was trained, and none for an early finish
// without a mistake: that would record a failure and demote the game, so the session is kept instead.
export function attemptOf(state: DrillState) {
  if (state.total === 0) return null;
  if (!state.completed && !state.hasError) return null;
  return {
    success: state.completed && state.remaining.length === 0 && !state.hasError,
    correctMoves: state.correct,
    wrongMoves: state.wrong,
    linesTrained: state.reached.length,
    linesTotal: state.total,
    failedLeafIds: state.failedLeaves,
    lineBased: true,
  };
}

export function sessionOf(state: DrillState, reviewTaskId: string | null, now = Date.now()) {
  return {
    v: 1,
    side: state.side,
    startNodeId: state.startNodeId,
    unvisited: state.remaining,
    reached: state.reached,
    correct: state.correct,
    wrong: state.wrong,
    hasError: state.hasError,
    failedLeaves: state.failedLeaves,
    total: state.total,
    reviewTaskId,
    updatedAt: now,
  };
}

// The game was edited meanwhile: the remaining leaves still there plus the new ones below the start;
// a current node that is gone sends the run back to the start; a solution whose move is gone goes away.
export function applyEdit(state: DrillState, before: TreeIndex, after: TreeIndex): DrillState {
  const wereLeaves = new Set(before.leaves);
  const inRun = leavesFrom(after, state.startNodeId);
  const stillLeaves = new Set(after.leaves);
  const remaining = [
    ...state.remaining.filter((l) => stillLeaves.has(l)),
    ...inRun.filter((l) => !wereLeaves.has(l) && !state.remaining.includes(l)),
  ];
  const reached = state.reached.filter((l) => after.byId.has(l));
  let next: DrillState = { ...state, remaining, reached, total: remaining.length + reached.length };
  if (state.expected && !after.byId.has(state.expected))
    next = { ...next, expected: null, showingSolution: false };
  if (state.current !== null && !after.byId.has(state.current)) next = backToStart(next, after);
  return next;
}

export interface FailedLeaf {
  id: string;
  line?: string[]; // UCI moves from the start
}

// The leaves a review trains: each failed leaf by its id, else by its line; a leaf extended since stands
// for the leaves below it. An empty answer means there is nothing left to review.
export function reviewLeaves(
  index: TreeIndex<TrainNode & { moveUci: string }>,
  failed: FailedLeaf[],
): string[] {
  const found = new Set<string>();
  for (const f of failed) {
    let node = index.byId.get(f.id);
    if (!node && f.line?.length) {
      let options = index.firstMoves;
      for (const uci of f.line) {
        node = options.find((n) => n.moveUci === uci);
        if (!node) break;
        options = index.children.get(node.id) ?? [];
      }
    }
    if (node) for (const leaf of index.leavesBelow.get(node.id) ?? []) found.add(leaf);
  }
  return index.leaves.filter((l) => found.has(l));
}
