// The board column of the game page: the players, the board with the user's drawings and the engines'
// arrows (sized to the room the page leaves it), the evaluation bar beside it, the engines' strip on
// narrow layouts, the navigation buttons and the field that takes a typed move.
import { useCallback, useEffect, useRef, type CSSProperties, type RefObject } from 'react';
import type { GameRecord, NodeRecord } from '../../core/chess';
import { useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import { ArrowOverlay } from '../../engines/panel/ArrowOverlay';
import { CompactStrip } from '../../engines/panel/CompactStrip';
import { EvalBar } from '../../engines/panel/EnginePanel';
import type { SlotManager } from '../../engines/panel/useSlotManager';
import { Board } from '../../board/Board';
import { BoardResizeHandle } from '../../board/BoardResizeHandle';
import { MoveInput } from '../../board/MoveInput';
import { BoardNav } from '../../board/BoardNav';
import { useBoardSize } from '../../board/useBoardSize';
import { cycleSquare, toggleArrow } from '../../board/drawings';
import { sideToMove, type BoardMove } from '../../board/legal';
import { readSymbols } from '../../notation/symbols';
import { endOfLine, nextMove, previousMove, stepsAlong, type TreeIndex } from '../../notation/tree';
import { useWheelStepping } from '../../notation/useWheelStepping';
import type { useBoardDrawings } from './useBoardDrawings';
import type { GameNavigation } from './useGameNavigation';
import { useNarrow } from './useNarrow';

// The side column's least width and the gap before it, and the room of the bar beside the board.
const SIDE_LEAST = 360;
const GRID_GAP = 16;
const EVAL_BAR_ROOM = 22;

export interface BoardPanelProps {
  // The page's row the board shares with the side column: its width is the board's room.
  room: RefObject<HTMLElement | null>;
  game: GameRecord;
  tree: TreeIndex;
  current: NodeRecord | undefined;
  fen: string;
  flipped: boolean;
  onFlip: () => void;
  canEdit: boolean;
  nav: GameNavigation;
  drawings: ReturnType<typeof useBoardDrawings>;
  engines: SlotManager;
  onMove: (move: BoardMove) => Promise<boolean>;
  onBoardMenu: (x: number, y: number) => void;
  /** Height the board leaves free under its column (a panel placed under the board). */
  reserveBelow?: number;
  /** How much smaller the board is drawn for that height. */
  onShrunk?: (px: number) => void;
  // The current move as the page writes it (number and SAN in the user's notation).
  label: (node: NodeRecord) => string;
}

export function BoardPanel({
  room,
  game,
  tree,
  current,
  fen,
  flipped,
  onFlip,
  canEdit,
  nav,
  drawings,
  engines,
  onMove,
  onBoardMenu,
  reserveBelow = 0,
  onShrunk,
  label,
}: BoardPanelProps) {
  const t = useT();
  const { prefs, setPrefs } = usePrefs();
  const narrow = useNarrow();
  const { currentId, go, step } = nav;
  const orientation = flipped ? 'black' : 'white';
  const lastMove = current?.moveUci
    ? ([current.moveUci.slice(0, 2), current.moveUci.slice(2, 4)] as [string, string])
    : null;
  const symbols = current ? readSymbols(current) : null;
  const barBeside = prefs.engineEvalBar && engines.anyOn && !narrow;
  const frame = useRef<HTMLDivElement>(null);
  const below = useRef<HTMLDivElement>(null);
  const saveSize = useCallback((size: number | null) => setPrefs({ boardSize: size ?? 0 }), [setPrefs]);
  const boardSize = useBoardSize(
    {
      width: room,
      frame,
      below,
      besides: (narrow ? 0 : SIDE_LEAST + GRID_GAP) + (barBeside ? EVAL_BAR_ROOM : 0),
      shown: true,
      reserved: reserveBelow,
    },
    {
      saved: prefs.boardSize || null,
      save: saveSize,
    },
  );
  useEffect(() => onShrunk?.(boardSize.shrunk), [onShrunk, boardSize.shrunk]);
  useWheelStepping(frame, true, (steps) => step(stepsAlong(tree, currentId, steps)));
  const boardLabel = t('game.board.label', {
    position: current ? t('game.board.after', { move: label(current) }) : t('game.board.start'),
    side: t(sideToMove(fen) === 'white' ? 'game.board.whiteToMove' : 'game.board.blackToMove'),
  });
  return (
    <div className="vk-game-board" style={{ '--vk-board-size': `${boardSize.size}px` } as CSSProperties}>
      <div className="vk-player vk-player-top">{flipped ? game.white : game.black}</div>
      <div className="vk-board-row">
        <div className="vk-board-frame" ref={frame}>
          <Board
            label={boardLabel}
            fen={fen}
            orientation={orientation}
            canMove={canEdit}
            lastMove={lastMove}
            boardTheme={prefs.boardTheme}
            pieceSet={prefs.pieceSet}
            arrows={drawings.arrows}
            squares={drawings.squares}
            glyphs={
              prefs.showBoardGlyphs && current && symbols && (symbols.quality || symbols.evaluation)
                ? { square: current.moveUci.slice(2, 4), ...symbols }
                : null
            }
            onMove={onMove}
            onSquareRightClick={(sq) => drawings.change((d) => cycleSquare(d, sq))}
            onArrowDrawn={(from, to) => drawings.change((d) => toggleArrow(d, from, to))}
            onBoardMenu={onBoardMenu}
            onSwipe={(dir) =>
              step(dir === 'next' ? nextMove(tree, currentId) : previousMove(tree, currentId))
            }
          />
          <ArrowOverlay arrows={engines.arrows} orientation={orientation} />
          <BoardResizeHandle size={boardSize.size} onResize={boardSize.choose} />
        </div>
        {barBeside && <EvalBar t={t} line={engines.slots[0]?.lines[0]} vertical flipped={flipped} />}
      </div>
      <div className="vk-board-below" ref={below}>
        <div className="vk-player vk-player-bottom">{flipped ? game.black : game.white}</div>
        {narrow && <CompactStrip manager={engines} flipped={flipped} />}
        <BoardNav
          buttons={[
            { icon: 'start', label: t('game.nav.start'), onClick: () => go(null) },
            {
              icon: 'previous',
              label: t('game.nav.previous'),
              onClick: () => step(previousMove(tree, currentId)),
            },
            { icon: 'next', label: t('game.nav.next'), onClick: () => step(nextMove(tree, currentId)) },
            { icon: 'end', label: t('game.nav.end'), onClick: () => step(endOfLine(tree, currentId)) },
            { icon: 'flip', label: t('game.menu.flip'), onClick: onFlip },
          ]}
        />
        {canEdit && <MoveInput fen={fen} onMove={onMove} />}
      </div>
    </div>
  );
}
