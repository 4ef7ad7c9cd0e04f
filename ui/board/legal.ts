// Legal destinations for the board from the chess core, and a board gesture read as a move:
// a king put on its own rook castles, a pawn reaching the last rank promotes.
import { Chess, type MoveRecord } from '../core/chess';

export type Key = `${'a' | 'b' | 'c' | 'd' | 'e' | 'f' | 'g' | 'h'}${1 | 2 | 3 | 4 | 5 | 6 | 7 | 8}`;

function legalMoves(fen: string): MoveRecord[] {
  const game = new Chess(fen);
  try {
    return game.moves({ verbose: true });
  } finally {
    game.dispose();
  }
}

const rookSquare = (m: MoveRecord) => `${m.flags.includes('k') ? 'h' : 'a'}${m.from[1]}`;

/** Every legal destination; castling also on the rook's own square. */
export function legalDests(fen: string): Map<Key, Key[]> {
  const dests = new Map<Key, Key[]>();
  const add = (from: string, to: string) => {
    const list = dests.get(from as Key) ?? [];
    if (!list.includes(to as Key)) list.push(to as Key);
    dests.set(from as Key, list);
  };
  for (const m of legalMoves(fen)) {
    add(m.from, m.to);
    if (m.flags.includes('k') || m.flags.includes('q')) add(m.from, rookSquare(m));
  }
  return dests;
}

export interface BoardMove {
  from: string;
  to: string;
  promotion?: 'q' | 'r' | 'b' | 'n';
}

/** The legal move a gesture stands for: castling by squares, or null when there is none. */
export function gestureMove(
  fen: string,
  from: string,
  to: string,
): { move: BoardMove; needsPiece: boolean } | null {
  const moves = legalMoves(fen).filter((m) => m.from === from);
  const castle = moves.find((m) => (m.flags.includes('k') || m.flags.includes('q')) && rookSquare(m) === to);
  if (castle) return { move: { from, to: castle.to }, needsPiece: false };
  const direct = moves.filter((m) => m.to === to);
  if (direct.length === 0) return null;
  return { move: { from, to }, needsPiece: direct.some((m) => !!m.promotion) };
}

/** The SAN of a legal move, or null. */
export function sanOf(fen: string, move: BoardMove): string | null {
  const game = new Chess(fen);
  try {
    return game.move(move).san;
  } catch {
    return null;
  } finally {
    game.dispose();
  }
}

export { sideToMove } from '../core/chess';

export function inCheck(fen: string): boolean {
  const game = new Chess(fen);
  try {
    return game.inCheck();
  } finally {
    game.dispose();
  }
}
