// Every edit of the game's tree: one request, then the cached node list brought up to date from the
// changes the server's answer lists (nodeChanges.ts), so the board and the list follow a move without
// reading the list again. An answer that does not fit the cached list, a failed edit and a merged PGN
// (which may also change the game's headers) read the list afresh.
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useCallback, useMemo } from 'react';
import { gamesApi } from '../../core/api/index';
import type { AddMoveRequest, AnnotatePatch, GameRecord, NodeRecord, PromotionPiece } from '../../core/chess';
import { queryKeys } from '../../core/queries';
import type { NodeChanges } from '../../core/api/games';
import { afterTag, applyNodeChanges, type Followed } from './nodeChanges';

interface TreeEdit<A> {
  send: () => Promise<A>;
  // The list after the edit, from the list before it and the answer; null reads it again.
  follow: (nodes: NodeRecord[], answer: A) => Followed | null;
}

type Changing = { changes?: NodeChanges } | null | undefined;
const byChanges = (nodes: NodeRecord[], answer: Changing) => applyNodeChanges(nodes, answer?.changes);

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
      const next = nodes && game ? edit.follow(nodes, answer) : null;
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
          // A move that was already there must be in the list the page holds.
          follow: (nodes, answer) => {
            const next = byChanges(nodes, answer);
            return next && next.nodes.some((n) => n.id === answer.id) ? next : null;
          },
        }),
      replaceMove: (nodeId: string, move: { from: string; to: string; promotion?: PromotionPiece }) =>
        run({ send: () => gamesApi.replaceMove(gameId, nodeId, { ...move }), follow: byChanges }),
      annotate: (nodeId: string, patch: AnnotatePatch) =>
        run({
          send: () => gamesApi.annotateNode(gameId, nodeId, { ...patch }) as Promise<Changing>,
          follow: byChanges,
        }),
      promote: (nodeId: string) =>
        run({
          send: () =>
            gamesApi.promoteNode(gameId, nodeId) as Promise<({ alreadyMain?: boolean } & Changing) | null>,
          follow: byChanges,
        }),
      deleteNode: (nodeId: string) =>
        run({ send: () => gamesApi.deleteNode(gameId, nodeId), follow: byChanges }),
      truncate: (nodeId: string) =>
        run({ send: () => gamesApi.truncateNode(gameId, nodeId) as Promise<Changing>, follow: byChanges }),
      truncateBefore: (nodeId: string) =>
        run({
          send: () => gamesApi.truncateNodeBefore(gameId, nodeId) as Promise<Changing>,
          follow: byChanges,
        }),
      setTag: (nodeId: string, tag: { id: string; name: string; color: string }, on: boolean) =>
        run({
          send: () =>
            on ? gamesApi.addNodeTag(gameId, nodeId, tag.id) : gamesApi.removeNodeTag(gameId, nodeId, tag.id),
          follow: (nodes) => afterTag(nodes, nodeId, tag, on),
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
