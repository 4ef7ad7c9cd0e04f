// The user's drawings on the board for the current move: shown at once, saved on the node they were
// drawn on (see createDrawingSaver).
import { useEffect, useMemo, useState } from 'react';
import {
  createDrawingSaver,
  isEmptyDrawing,
  ownDrawings,
  shownDrawings,
  type Drawings,
} from '../../board/drawings';
import type { TreeIndex } from '../../notation/tree';
import type { GameEditor } from './useGameEditor';

export function useBoardDrawings(
  editor: GameEditor,
  tree: TreeIndex,
  currentId: string | null,
  canEdit: boolean,
) {
  const [drawn, setDrawn] = useState<{ nodeId: string; drawings: Drawings } | null>(null);
  const saver = useMemo(
    () =>
      createDrawingSaver((nodeId, drawings) => {
        editor
          .annotate(nodeId, {
            boardAnnotations: isEmptyDrawing(drawings)
              ? null
              : { arrows: drawings.arrows, squares: drawings.squares },
          })
          .catch(() => {});
      }),
    [editor],
  );
  useEffect(() => saver.nodeShown(currentId), [saver, currentId]);
  useEffect(() => () => saver.flush(), [saver]);
  // The board's drawings change only with the node or its drawings, so a key press does not redraw
  // them.
  const board = useMemo(() => {
    const shownNode = currentId ? tree.byId.get(currentId) : undefined;
    const own =
      drawn && drawn.nodeId === currentId ? drawn.drawings : ownDrawings(shownNode?.boardAnnotations);
    const shown = shownDrawings(own, shownNode?.cbAnnotations);
    return { own, arrows: shown.arrows, squares: shown.squares };
  }, [drawn, currentId, tree]);
  const change = (edit: (d: Drawings) => Drawings) => {
    const current = currentId ? tree.byId.get(currentId) : undefined;
    if (!canEdit || !current) return;
    const next = edit(board.own);
    setDrawn({ nodeId: current.id, drawings: next });
    saver.changed(current.id, next);
  };
  return { arrows: board.arrows, squares: board.squares, change };
}
