// Every edit of the game's tree: one request, then the cached node list brought up to date from the
// server's answer by the same core operation (treeEdits.ts), so the board and the list follow a move
// without reading the list again. An answer the replay cannot follow, a failed edit and the edits the
// client cannot replay (a merged PGN) read the list afresh.
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useCallback, useMemo } from 'react';
import { gamesApi } from '../../core/api/index';
import type { AddMoveRequest, AnnotatePatch, GameRecord, NodeRecord, PromotionPiece } from '../../core/chess';
import { queryKeys } from '../../core/queries';
import {
  afterAddMove,
  afterAnnotate,
  afterDelete,
  afterPromote,
  afterReplace,
  afterTag,
  afterTruncate,
  afterTruncateBefore,
  type Replayed,
} from './treeEdits';

interface TreeEdit<A> {
  send: () => Promise<A>;
  // The list after the edit, from the list before it and the answer; null reads it again.
  replay: (nodes: NodeRecord[], startingFen: string | null, answer: A) => Replayed | null;
}

export function useGameEditor(gameId: string) {
  const client = useQueryClient();
  const movesKey = queryKeys.game.moves(gameId);
  const gameKey = queryKeys.game.one(gameId);

  const readAgain = useCallback(
    () =>
      Promise.all([
        client.invalidateQueries({ queryKey: queryKeys.game.moves(gameId), exact: true }),
        client.invalidateQueries({ queryKey: queryKeys.game.one(gameId), exact: true }),
      ]),
    [client, gameId],
  );

  const { mutateAsync } = useMutation({
    mutationFn: async (edit: TreeEdit<unknown>) => ({ edit, answer: await edit.send() }),
    onSuccess: async ({ edit, answer }) => {
      const nodes = client.getQueryData<NodeRecord[]>(movesKey);
      const game = client.getQueryData<GameRecord>(gameKey);
      const next = nodes && game ? edit.replay(nodes, game.startingFen ?? null, answer) : null;
      if (!next) return void (await readAgain());
      client.setQueryData<NodeRecord[]>(movesKey, next.nodes);
      if (next.startingFen !== undefined)
        client.setQueryData<GameRecord>(gameKey, (g) => (g ? { ...g, startingFen: next.startingFen } : g));
    },
    onError: () => void readAgain(),
  });
  const run = useCallback(
    async <A>(edit: TreeEdit<A>): Promise<A> => (await mutateAsync(edit as TreeEdit<unknown>)).answer as A,
    [mutateAsync],
  );

  return useMemo(
    () => ({
      readAgain,
      addMove: (request: AddMoveRequest & { parentId: string | null }) =>
        run({
          send: () => gamesApi.addMove(gameId, { ...request }),
          replay: (nodes, fen, answer) => afterAddMove(nodes, fen, request, answer),
        }),
      replaceMove: (nodeId: string, move: { from: string; to: string; promotion?: PromotionPiece }) =>
        run({
          send: () => gamesApi.replaceMove(gameId, nodeId, { ...move }),
          replay: (nodes, fen, answer) => afterReplace(nodes, fen, nodeId, move, answer),
        }),
      annotate: (nodeId: string, patch: AnnotatePatch) =>
        run({
          send: () => gamesApi.annotateNode(gameId, nodeId, { ...patch }),
          replay: (nodes) => afterAnnotate(nodes, nodeId, patch),
        }),
      promote: (nodeId: string) =>
        run({
          send: () => gamesApi.promoteNode(gameId, nodeId) as Promise<{ alreadyMain?: boolean } | null>,
          replay: (nodes) => afterPromote(nodes, nodeId),
        }),
      deleteNode: (nodeId: string) =>
        run({
          send: () => gamesApi.deleteNode(gameId, nodeId),
          replay: (nodes) => afterDelete(nodes, nodeId),
        }),
      truncate: (nodeId: string) =>
        run({
          send: () => gamesApi.truncateNode(gameId, nodeId),
          replay: (nodes) => afterTruncate(nodes, nodeId),
        }),
      truncateBefore: (nodeId: string) =>
        run({
          send: () => gamesApi.truncateNodeBefore(gameId, nodeId),
          replay: (nodes) => afterTruncateBefore(nodes, nodeId),
        }),
      setTag: (nodeId: string, tag: { id: string; name: string; color: string }, on: boolean) =>
        run({
          send: () =>
            on ? gamesApi.addNodeTag(gameId, nodeId, tag.id) : gamesApi.removeNodeTag(gameId, nodeId, tag.id),
          replay: (nodes) => afterTag(nodes, nodeId, tag, on),
        }),
      // The server merges a PGN into the tree with rules the client does not repeat: read it again.
      mergePgn: async (pgn: string, anchorNodeId: string | null, keepPartial = false) => {
        try {
          return await gamesApi.mergePgn(gameId, pgn, anchorNodeId, keepPartial);
        } finally {
          await readAgain();
        }
      },
    }),
    [gameId, run, readAgain],
  );
}

export type GameEditor = ReturnType<typeof useGameEditor>;
