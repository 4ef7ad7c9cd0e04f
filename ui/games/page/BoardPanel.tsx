// The board column of the game page: the players, the board with the user's drawings and the engines'
// arrows, the engines' strip on narrow layouts and the navigation buttons.
import type { GameRecord, NodeRecord } from '../../core/chess';
import { useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import { ArrowOverlay } from '../../engines/panel/ArrowOverlay';
import { CompactStrip } from '../../engines/panel/CompactStrip';
import type { SlotManager } from '../../engines/panel/useSlotManager';
import { Board } from '../../board/Board';
import { cycleSquare, toggleArrow } from '../../board/drawings';
import type { BoardMove } from '../../board/legal';
import { readSymbols } from '../../notation/symbols';
import { endOfLine, nextMove, previousMove, type TreeIndex } from '../../notation/tree';
import type { useBoardDrawings } from './useBoardDrawings';
import type { GameNavigation } from './useGameNavigation';
import { useNarrow } from './useNarrow';

export interface BoardPanelProps {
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
}

export function BoardPanel({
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
}: BoardPanelProps) {
  const t = useT();
  const { prefs } = usePrefs();
  const narrow = useNarrow();
  const { currentId, go, step } = nav;
  const orientation = flipped ? 'black' : 'white';
  const lastMove = current?.moveUci
    ? ([current.moveUci.slice(0, 2), current.moveUci.slice(2, 4)] as [string, string])
    : null;
  const symbols = current ? readSymbols(current) : null;
  return (
    <div className="vk-game-board">
      <div className="vk-player vk-player-top">{flipped ? game.white : game.black}</div>
      <div className="vk-board-frame">
        <Board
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
          onSwipe={(dir) => step(dir === 'next' ? nextMove(tree, currentId) : previousMove(tree, currentId))}
        />
        <ArrowOverlay arrows={engines.arrows} orientation={orientation} />
      </div>
      <div className="vk-player vk-player-bottom">{flipped ? game.black : game.white}</div>
      {narrow && <CompactStrip manager={engines} flipped={flipped} />}
      <div className="vk-board-nav">
        <button type="button" title={t('game.nav.start')} onClick={() => go(null)} data-testid="nav-start">
          ⏮
        </button>
        <button
          type="button"
          title={t('game.nav.previous')}
          onClick={() => step(previousMove(tree, currentId))}
          data-testid="nav-previous"
        >
          ◀
        </button>
        <button
          type="button"
          title={t('game.nav.next')}
          onClick={() => step(nextMove(tree, currentId))}
          data-testid="nav-next"
        >
          ▶
        </button>
        <button
          type="button"
          title={t('game.nav.end')}
          onClick={() => step(endOfLine(tree, currentId))}
          data-testid="nav-end"
        >
          ⏭
        </button>
        <button type="button" title={t('game.menu.flip')} onClick={onFlip} data-testid="nav-flip">
          ⇅
        </button>
      </div>
    </div>
  );
}
