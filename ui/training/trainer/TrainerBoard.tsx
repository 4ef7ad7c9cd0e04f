import { Board, type BoardArrow, type BoardSquare } from '../../board/Board';
import type { BoardMove } from '../../board/legal';
import { usePrefs } from '../../core/PrefsProvider';

interface TrainerBoardProps {
  fen: string;
  side: 'white' | 'black';
  canMove: boolean;
  /** The move that led to the position shown, marked on the board; '' or none at the start. */
  lastMoveUci?: string;
  arrows: BoardArrow[];
  /** Coloured squares of the move shown (the drills' review). */
  squares?: BoardSquare[];
  onMove: (move: BoardMove) => boolean;
}

/** The board of the drill and of the lesson: the user's side at the bottom, in the user's theme. */
export function TrainerBoard({
  fen,
  side,
  canMove,
  lastMoveUci,
  arrows,
  squares,
  onMove,
}: TrainerBoardProps) {
  const { prefs } = usePrefs();
  return (
    <Board
      fen={fen}
      orientation={side}
      canMove={canMove}
      lastMove={
        lastMoveUci && lastMoveUci.length >= 4 ? [lastMoveUci.slice(0, 2), lastMoveUci.slice(2, 4)] : null
      }
      boardTheme={prefs.boardTheme}
      pieceSet={prefs.pieceSet}
      arrows={arrows}
      squares={squares}
      onMove={onMove}
    />
  );
}
