// The edits of the moves the page offers beside playing on the board: symbols (with the `!`/`?` key
// buffer), comments' colours, clocks, promoting, deleting and trimming, tags and pasted PGN. Each
// goes through the editor; a refused edit reads the list again there.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import type { NodeRecord } from '../../core/chess';
import { useT } from '../../core/i18n';
import { removeNotice, showNotice } from '../../core/notices';
import { moveTagsRead } from '../../core/queries';
import { createSymbolKeys, symbolPatch } from '../../notation/symbols';
import type { TreeIndex } from '../../notation/tree';
import { illegalMoveOf, illegalMoveText, type IllegalMove } from '../import/rules';
import type { GameEditor } from './useGameEditor';

export type ConfirmedEdit = 'delete' | 'truncate' | 'truncateBefore';

export function useMoveEdits(
  editor: GameEditor,
  tree: TreeIndex,
  currentId: string | null,
  canEdit: boolean,
  go: (id: string | null) => void,
) {
  const t = useT();
  const merging = useRef(false);
  // Pasted PGN refused for an illegal move, until the user keeps the moves before it or lets it go.
  const [illegal, setIllegal] = useState<{ pgn: string; move: IllegalMove } | null>(null);

  const applySymbol = useCallback(
    (nodeId: string, code: number) => {
      const node = tree.byId.get(nodeId);
      if (!node || !canEdit) return;
      editor.annotate(nodeId, symbolPatch(node, code)).catch(() => {});
    },
    [tree, canEdit, editor],
  );
  const symbolKeys = useMemo(() => createSymbolKeys(applySymbol), [applySymbol]);
  useEffect(() => () => symbolKeys.cancel(), [symbolKeys]);

  const mergePgn = useCallback(
    async (pgn: string, keepPartial = false) => {
      if (merging.current) return;
      merging.current = true;
      const id = showNotice({ kind: 'loading', text: t('game.merging') });
      try {
        const answer = await editor.mergePgn(pgn, currentId, keepPartial);
        showNotice({
          id,
          kind: 'success',
          text: answer.adoptedHeaders
            ? t('game.mergeOkAdopted', { created: answer.created })
            : t('game.mergeOk', { created: answer.created, updated: answer.updated }),
        });
      } catch (e) {
        // An illegal move changed nothing: the user chooses to keep the moves before it or not.
        const move = illegalMoveOf(e);
        if (move && move.movesBefore > 0) {
          removeNotice(id);
          setIllegal({ pgn, move });
        } else {
          const named = move ? illegalMoveText(move) : null;
          const text = named
            ? `${t(named.key, named.values)} ${t('import.illegalNothingBefore')}`
            : e instanceof Error
              ? e.message
              : String(e);
          showNotice({ id, kind: 'error', text });
        }
      } finally {
        merging.current = false;
      }
    },
    [editor, currentId, t],
  );

  const tags = useQuery({ ...moveTagsRead, enabled: canEdit });

  return {
    applySymbol,
    symbolKey: (nodeId: string, key: '!' | '?') => symbolKeys.press(nodeId, key),
    setOtherSymbol: (node: NodeRecord, code: number | null) =>
      void editor.annotate(node.id, { nag3: code }).catch(() => {}),
    setCommentColour: (node: NodeRecord, slot: 'before' | 'after', colour: string | null) =>
      void editor.annotate(node.id, { commentColors: { [slot]: colour } }).catch(() => {}),
    saveComment: async (
      node: NodeRecord,
      fields: { commentBefore: string | null; commentAfter: string | null },
    ) => {
      await editor.annotate(node.id, fields);
    },
    setClock: async (node: NodeRecord, clk: number | null) => {
      await editor.annotate(node.id, { clk });
    },
    promote: async (node: NodeRecord) => {
      const answer = await editor.promote(node.id).catch(() => null);
      if (answer?.alreadyMain) showNotice({ kind: 'info', text: t('game.annotation.promoteAlreadyMain') });
    },
    runConfirmed: async (action: ConfirmedEdit, node: NodeRecord) => {
      try {
        if (action === 'delete') {
          const answer = await editor.deleteNode(node.id);
          go(answer?.parentId ?? node.parentId ?? null);
        } else if (action === 'truncate') await editor.truncate(node.id);
        else await editor.truncateBefore(node.id);
      } catch {
        /* the editor reads the list again */
      }
    },
    /** Pasted PGN and engine lines: one merge at a time. */
    pastePgn: (pgn: string) => {
      if (!merging.current) void mergePgn(pgn);
    },
    mergePgn,
    /** The illegal move of the PGN last pasted, while the user has not chosen what to do. */
    illegal: illegal?.move ?? null,
    keepBeforeIllegal: () => {
      if (!illegal) return;
      setIllegal(null);
      void mergePgn(illegal.pgn, true);
    },
    dropIllegal: () => setIllegal(null),
    tags: tags.data ?? [],
    toggleTag: (node: NodeRecord, tag: { id: string; name: string; color: string }, has: boolean) =>
      void editor.setTag(node.id, tag, !has).catch(() => {}),
  };
}

export type MoveEdits = ReturnType<typeof useMoveEdits>;
