// Moves played on the board (playMove.ts decides what they mean) and the replace mode they can be
// played in: one edit at a time, the new or replaced move shown once the list has it.
import { useEffect, useRef, useState } from 'react';
import { ApiError } from '../../core/apiError';
import type { NodeRecord } from '../../core/chess';
import { useT } from '../../core/i18n';
import { showNotice } from '../../core/notices';
import { sanOf, typedMove, type BoardMove } from '../../board/legal';
import type { TreeIndex } from '../../notation/tree';
import { decidePanelPlay, decidePlay } from './playMove';
import type { GameEditor } from './useGameEditor';

export function useBoardMoves(
  editor: GameEditor,
  tree: TreeIndex,
  fen: string,
  currentId: string | null,
  canEdit: boolean,
  go: (id: string | null) => void,
) {
  const t = useT();
  const [replacingId, setReplacingId] = useState<string | null>(null);
  const [repeatAsVariation, setRepeatAsVariation] = useState(false);
  const addPending = useRef(false);
  const replacePending = useRef(false);
  const replacing = replacingId ? (tree.byId.get(replacingId) ?? null) : null;

  // Replace mode ends as soon as the position is no longer the replaced move's parent.
  useEffect(() => {
    if (replacing && (replacing.parentId ?? null) !== currentId && !replacePending.current)
      setReplacingId(null);
  }, [replacing, currentId]);

  const play = async (move: BoardMove, decide: typeof decidePlay): Promise<boolean> => {
    const san = sanOf(fen, move);
    if (!san) return false;
    const decision = decide(
      {
        tree,
        currentId,
        canEdit,
        repeatAsVariation,
        replacing,
        addPending: addPending.current,
        replacePending: replacePending.current,
      },
      { ...move, san },
    );
    if (decision.kind === 'refuse') return false;
    if (decision.kind === 'select') {
      if (decision.leaveReplace) setReplacingId(null);
      go(decision.nodeId);
      return true;
    }
    const squares = {
      from: move.from,
      to: move.to,
      ...(move.promotion ? { promotion: move.promotion } : {}),
    };
    if (decision.kind === 'add') {
      addPending.current = true;
      try {
        const node = await editor.addMove({
          parentId: decision.parentId,
          ...squares,
          duplicate: decision.duplicate,
        });
        go(node.id);
        return true;
      } catch {
        return false;
      } finally {
        addPending.current = false;
      }
    }
    replacePending.current = true;
    try {
      const answer = await editor.replaceMove(decision.nodeId, squares);
      setReplacingId(null);
      go(decision.nodeId);
      if ((answer.removed ?? 0) > 0)
        showNotice({
          kind: 'info',
          text: t('game.annotation.replaceRemoved', { count: answer.removed }),
          id: 'replace-removed',
          durationMs: 6000,
        });
      return true;
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      const code = e instanceof ApiError ? (e.code ?? '') : '';
      showNotice({
        kind: 'error',
        text: /sibling_exists|variant/.test(message + code)
          ? t('game.annotation.replaceSiblingExists')
          : message,
      });
      return false;
    } finally {
      replacePending.current = false;
    }
  };

  return {
    replacing,
    /** Replace `node`: the board goes to its parent, where the next move played replaces it. */
    startReplace: (node: NodeRecord) => {
      setReplacingId(node.id);
      go(node.parentId ?? null);
    },
    cancelReplace: () => {
      if (!replacing) return;
      setReplacingId(null);
      go(replacing.id);
    },
    repeatAsVariation,
    setRepeatAsVariation,
    onBoardMove: (move: BoardMove) => play(move, decidePlay),
    /** A move clicked in a side panel (SAN): without the right to edit it only selects a move there. */
    onPanelMove: (san: string) => {
      const move = typedMove(fen, san);
      return move ? play(move, decidePanelPlay) : Promise.resolve(false);
    },
  };
}
