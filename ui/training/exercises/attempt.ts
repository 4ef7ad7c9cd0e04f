// One attempt at an exercise as pure steps: the solution line, whose move is next, the verdict on the
// user's move, and what is sent and shown afterwards. The screen plays the opponent's replies on its
// timers and asks the chess core what the verdict needs.
import type { NodeRecord } from '../../core/chess/types';
import { acceptsOtherMates, type DrillCategory } from './routes';

// The main line from the root: always the child with the lowest orderIndex.
export function solutionLine<N extends Pick<NodeRecord, 'id' | 'parentId' | 'orderIndex'>>(
  nodes: readonly N[],
): N[] {
  const ids = new Set(nodes.map((n) => n.id));
  const children = new Map<string | null, N[]>();
  for (const n of nodes) {
    const key = n.parentId !== null && ids.has(n.parentId) ? n.parentId : null;
    children.set(key, [...(children.get(key) ?? []), n]);
  }
  const line: N[] = [];
  const seen = new Set<string>();
  for (let next = children.get(null); next?.length;) {
    const first = next.reduce((a, b) => ((b.orderIndex ?? 0) < (a.orderIndex ?? 0) ? b : a));
    if (seen.has(first.id)) break;
    seen.add(first.id);
    line.push(first);
    next = children.get(first.id);
  }
  return line;
}

type Move = Pick<NodeRecord, 'moveSan' | 'isWhiteMove'>;

export interface Attempt {
  userWhite: boolean;
  // Solution moves played so far.
  played: number;
  correct: number;
}

export const startAttempt = (startFen: string): Attempt => ({
  userWhite: (startFen.trim().split(/\s+/)[1] ?? 'w') !== 'b',
  played: 0,
  correct: 0,
});

export type Turn = 'user' | 'opponent' | 'done';

export function turnOf(a: Attempt, line: readonly Move[]): Turn {
  const next = line[a.played];
  if (!next) return 'done';
  return next.isWhiteMove === a.userWhite ? 'user' : 'opponent';
}

export const playReply = (a: Attempt): Attempt => ({ ...a, played: a.played + 1 });

// The user's moves in the solution after the one now expected.
export function userMovesAfter(a: Attempt, line: readonly Move[]): number {
  return line.slice(a.played + 1).filter((m) => m.isWhiteMove === a.userWhite).length;
}

export type Verdict = 'mate' | 'alternative' | 'correct' | 'wrong';

export interface MoveFacts {
  category: DrillCategory;
  san: string;
  // The position after the move is checkmate.
  mates: boolean;
  equivalent: (played: string, expected: string) => boolean;
  // Whether the position after the move is a forced mate in k of the user's moves; asked only when the
  // verdict depends on it.
  forcesMate: (k: number) => boolean;
}

// A move of the user when the solution's next move is theirs. In tactics and calculation another move
// that mates, or that forces mate as fast as a solution ending in mate, solves the exercise too.
export function judge(a: Attempt, line: readonly Move[], facts: MoveFacts): Verdict {
  const expected = line[a.played];
  if (!expected) return 'wrong';
  const matches = facts.equivalent(facts.san, expected.moveSan);
  if (!matches && acceptsOtherMates(facts.category)) {
    if (facts.mates) return 'mate';
    const last = line[line.length - 1]!;
    const k = userMovesAfter(a, line);
    if (last.moveSan.includes('#') && k >= 1 && facts.forcesMate(k)) return 'alternative';
  }
  return matches ? 'correct' : 'wrong';
}

export const playCorrect = (a: Attempt): Attempt => ({ ...a, played: a.played + 1, correct: a.correct + 1 });

// What the server is told of a finished attempt.
export const attemptBody = (success: boolean, correctMoves: number) => ({
  success,
  correctMoves,
  wrongMoves: success ? 0 : 1,
});

// The strategy drill's answer: knew it or not.
export const strategyBody = (knew: boolean) => ({
  success: knew,
  correctMoves: knew ? 1 : 0,
  wrongMoves: knew ? 0 : 1,
});
