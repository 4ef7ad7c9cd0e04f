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

// Typed moves are read loosely: check and mate signs, annotations, `=` and `x` may be left out,
// castling may be written with zeros.
const looseSan = (text: string) => text.replace(/[+#!?=x\s]/g, '').replace(/0/g, 'O');

/** The legal move a typed text names, in SAN (`Nf3`, `exd5`, `O-O`, `e8=Q`) or as squares
 * (`g1f3`, `e7e8q`), or null. A piece letter must be upper case: `b4` is a pawn, `Bb4` a bishop. */
export function typedMove(fen: string, text: string): BoardMove | null {
  const typed = text.trim();
  if (!typed) return null;
  const squares = /^([a-h][1-8])-?([a-h][1-8])([qrbn])?$/i.exec(typed);
  for (const m of legalMoves(fen)) {
    const move: BoardMove = { from: m.from, to: m.to, ...(m.promotion ? { promotion: m.promotion } : {}) };
    if (squares) {
      const [, from, to, piece] = squares;
      if (
        from!.toLowerCase() === m.from &&
        to!.toLowerCase() === m.to &&
        (piece?.toLowerCase() ?? undefined) === m.promotion
      )
        return move;
    } else if (looseSan(m.san) === looseSan(typed)) return move;
  }
  return null;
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
