// What the verdict on a move asks the chess core: the position after it, whether it is mate, and
// whether it forces mate within k more of the mover's moves.
import { Chess, forcedMate, MATE_SEARCH_BUDGET } from '../../core/chess';

export function afterMove(fen: string, san: string): { fen: string; mates: boolean } {
  const game = new Chess(fen);
  try {
    game.move(san);
    return { fen: game.fen(), mates: game.isCheckmate() };
  } finally {
    game.dispose();
  }
}

// The move played from `fen` mates within k more moves whatever the defence; a search that runs out
// of its budget answers no.
export function forcesMate(fen: string, san: string, k: number): boolean {
  try {
    return forcedMate(fen, k + 1, MATE_SEARCH_BUDGET, san).result === 'mate';
  } catch {
    return false;
  }
}
