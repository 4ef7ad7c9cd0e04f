// The rules of "Turn into an exercise": which engine searches and how far, the solution's moves and
// default length, where the user's cut holds, and when saving is possible.
import { plyNumbers, sideToMove } from '../../core/chess';
import type { EngineEntry } from '../host/catalogue';
import { uciToSan, type AnalysisLine } from '../host/uci';

export const EXERCISE_CATEGORIES = ['tactics', 'calculation', 'strategy', 'endgames'] as const;
export type ExerciseCategory = (typeof EXERCISE_CATEGORIES)[number];
const MAX_SOLUTION_MOVES = 20;
/** The depth a running search must reach before the solution may be saved. */
export const SAVE_DEPTH = 12;

const isLeela = (e: EngineEntry) => e.kind === 'server' && e.id === 'lc0';
function rank(e: EngineEntry): number {
  if (e.kind === 'local') return 0;
  if (e.kind === 'server') return isLeela(e) ? 2 : 1;
  if (e.kind === 'wasm') return 3;
  return 4;
}

/** The first engine switched on in the panel, else the best-ranked one on offer. */
export function chooseExerciseEngine(engines: EngineEntry[], activeIds: string[]): EngineEntry | null {
  for (const id of activeIds) {
    const on = engines.find((e) => e.id === id);
    if (on) return on;
  }
  // A stable sort keeps the catalogue order within a rank.
  return [...engines].sort((a, b) => rank(a) - rank(b))[0] ?? null;
}

/** The `go` command and the depth it aims at (none for Leela's timed search). */
export function exerciseSearch(engine: EngineEntry): { go: string; target: number | null } {
  if (isLeela(engine)) return { go: 'go movetime 5000', target: null };
  const target = engine.kind === 'wasm' ? 20 : 26;
  return { go: `go depth ${target}`, target };
}

export interface SolutionMove {
  uci: string;
  san: string;
  number: number;
  white: boolean;
}

/** The line's moves from the position, up to 20, stopping at the first that is not legal. */
export function solutionMoves(fen: string, uci: string[]): SolutionMove[] {
  const san = uciToSan(fen, uci, MAX_SOLUTION_MOVES);
  const plies = plyNumbers(fen, san.length);
  return san.map((move, i) => ({ uci: uci[i]!, san: move, ...plies[i]! }));
}

/** Plies of the solution before the user cuts it: up to the mate for the side to move, else 5, odd. */
export function defaultSolutionLength(
  moves: number,
  line: Pick<AnalysisLine, 'mate'> | null,
  fen: string,
): number {
  if (moves === 0) return 0;
  const blackToMove = sideToMove(fen) === 'black';
  const mate = line?.mate == null ? null : blackToMove ? -line.mate : line.mate;
  let plies = Math.min(mate !== null && mate > 0 ? 2 * mate - 1 : 5, moves);
  if (plies % 2 === 0) plies -= 1;
  return Math.max(1, plies);
}

export interface SolutionCut {
  first: string;
  plies: number;
}

/** The user's cut holds while the line starts with the same move; otherwise the default applies. */
export function solutionLength(
  cut: SolutionCut | null,
  moves: SolutionMove[],
  line: Pick<AnalysisLine, 'mate'> | null,
  fen: string,
): number {
  if (cut && moves[0]?.uci === cut.first) return Math.min(cut.plies, moves.length);
  return defaultSolutionLength(moves.length, line, fen);
}

export function canSaveExercise(s: {
  hasTarget: boolean;
  plies: number;
  finished: boolean;
  depth: number;
  saving: boolean;
}): boolean {
  return s.hasTarget && s.plies >= 1 && (s.finished || s.depth >= SAVE_DEPTH) && !s.saving;
}

/** "12." before White's moves, "12…" before a first move by Black, nothing otherwise. */
export const moveNumberLabel = (move: SolutionMove, index: number) =>
  move.white ? `${move.number}.` : index === 0 ? `${move.number}…` : '';
