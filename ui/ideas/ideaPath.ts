// The path an idea examines: `moves` (UCI, comma-separated) replayed from `fen` (the standard start
// when absent) with the chess core. A list that cannot be played from that position is refused with
// the move that fails: examining a cut or foreign path from the wrong position would give a report of
// another move.
import { Chess, completeFen, START_FEN, validateFen } from '../core/chess';

const UCI = /^[a-h][1-8][a-h][1-8][qrbn]?$/;

export interface IdeaPath {
  startFen: string;
  moves: string[]; // UCI
  sans: string[];
  fenBefore: string; // the position before the examined (last) move
  moveSan: string;
}

export type IdeaPathAnswer =
  { ok: true; path: IdeaPath } | { ok: false; errorKey: string; params?: Record<string, string | number> };

export function readIdeaPath(
  fen: string | null | undefined,
  movesText: string | null | undefined,
): IdeaPathAnswer {
  const startFen = fen && fen.trim() ? completeFen(fen.trim()) : START_FEN;
  const checked = validateFen(startFen);
  if (!checked.ok) return { ok: false, errorKey: 'idea.form.badFen', params: { error: checked.error ?? '' } };
  const moves = (movesText ?? '')
    .split(',')
    .map((m) => m.trim())
    .filter((m) => m !== '');
  if (!moves.length) return { ok: false, errorKey: 'idea.form.noMoves' };
  const board = new Chess(startFen);
  try {
    const sans: string[] = [];
    let fenBefore = startFen;
    for (const [i, uci] of moves.entries()) {
      const refused = {
        ok: false as const,
        errorKey: 'idea.form.unplayable',
        params: { number: i + 1, move: uci },
      };
      if (!UCI.test(uci)) return refused;
      fenBefore = board.fen();
      try {
        sans.push(board.move({ from: uci.slice(0, 2), to: uci.slice(2, 4), promotion: uci[4] }).san);
      } catch {
        return refused;
      }
    }
    return { ok: true, path: { startFen, moves, sans, fenBefore, moveSan: sans[sans.length - 1]! } };
  } finally {
    board.dispose();
  }
}

// The path as a game: its moves from the start, the idea's verdict as a comment on the move.
export function ideaPgn(path: IdeaPath, event: string, comment: string | null): string {
  const board = new Chess(path.startFen);
  try {
    board.header({ Event: event, White: '?', Black: '?', Result: '*' });
    for (const uci of path.moves)
      board.move({ from: uci.slice(0, 2), to: uci.slice(2, 4), promotion: uci[4] });
    const pgn = board.pgn();
    if (!comment) return pgn;
    // The comment goes after the last move, before the result.
    return pgn.replace(/\s*\*\s*$/, ` {${comment.replace(/[{}]/g, '')}} *\n`);
  } finally {
    board.dispose();
  }
}
