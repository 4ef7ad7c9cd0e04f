// What a lesson shows beside its audio: the board at the timeline's moment, with its drawings, and the
// moves of the moment's game with that move marked. The lesson page and a lesson's link both draw it.
import { useMemo } from 'react';
import { Board } from '../board/Board';
import { completeFen, START_FEN, type NodeRecord } from '../core/chess';
import { usePrefs } from '../core/PrefsProvider';
import { moveListDisplay } from '../notation/display';
import { MoveList } from '../notation/MoveList';
import { indexTree } from '../notation/tree';
import { boardShapes, type TimelineEntry } from './lessonTimeline';

interface LessonStageProps {
  entry: TimelineEntry | null;
  nodes: readonly NodeRecord[];
  startingFen?: string | null;
  /** A move picked in the list; read-only without it. */
  onSelect?: (node: NodeRecord) => void;
  onArrowDrawn?: (from: string, to: string) => void;
  onSquareRightClick?: (square: string) => void;
}

export function LessonStage({
  entry,
  nodes,
  startingFen,
  onSelect,
  onArrowDrawn,
  onSquareRightClick,
}: LessonStageProps) {
  const { prefs } = usePrefs();
  const tree = useMemo(() => indexTree(nodes), [nodes]);
  const node = entry?.nodeId ? tree.byId.get(entry.nodeId) : undefined;
  const shapes = boardShapes(entry);
  // Node positions keep four fields; the board reads whole ones.
  const fen = node ? node.fen : startingFen || START_FEN;
  return (
    <div className="vk-lesson-stage">
      <div className="vk-lesson-board vk-board-frame" data-testid="lesson-board" data-fen={fen}>
        <Board
          fen={completeFen(fen)}
          orientation="white"
          canMove={false}
          lastMove={
            node?.moveUci && node.moveUci.length >= 4
              ? [node.moveUci.slice(0, 2), node.moveUci.slice(2, 4)]
              : null
          }
          boardTheme={prefs.boardTheme}
          pieceSet={prefs.pieceSet}
          arrows={shapes.arrows}
          squares={shapes.squares}
          onArrowDrawn={onArrowDrawn}
          onSquareRightClick={onSquareRightClick}
        />
      </div>
      <div className="vk-notation-box" data-testid="lesson-moves">
        <MoveList
          tree={tree}
          currentId={node ? node.id : null}
          {...moveListDisplay(prefs)}
          onSelect={(picked) => onSelect?.(picked)}
        />
      </div>
    </div>
  );
}
