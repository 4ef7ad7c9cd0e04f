// Saving the board into a collection: one request carries the headers and the whole tree, so the
// server stores all of it or nothing (a failure never leaves half a game behind).
import { collectionsApi } from '../../core/api/index';
import { isApiError } from '../../core/apiError';
import { START_FEN, samePosition, writePgn, type NodeRecord } from '../../core/chess';
import type { Collection } from '../../core/api/collections';
import { childrenOf, indexTree } from '../../notation/tree';
import { META_KEYS, type TablesState } from './boardState';

/** The server refuses larger bodies; the dialog offers the PGN download instead. */
export const SAVE_LIMIT_BYTES = 2 * 1024 * 1024;

export interface SaveFields {
  white: string;
  black: string;
  event: string;
  result: string;
  gameType: string;
}

/** Where a board may be saved: collections the user edits, History collections excepted. */
export const saveTargets = (collections: readonly Collection[]) =>
  collections.filter((c) => (c.role === 'editor' || c.role === 'admin') && !c.historyYear);

/** Parents before children, each node followed by its subtree, siblings in their order. */
export function treeOrder(nodes: readonly NodeRecord[]): NodeRecord[] {
  const tree = indexTree(nodes);
  const out: NodeRecord[] = [];
  const stack = [...childrenOf(tree, null)].sort((a, b) => b.orderIndex - a.orderIndex);
  while (stack.length > 0) {
    const node = stack.pop()!;
    out.push(node);
    stack.push(...[...childrenOf(tree, node.id)].sort((a, b) => b.orderIndex - a.orderIndex));
  }
  return out;
}

// What the server replays and stores of each move; positions are rebuilt there.
const sentNode = (n: NodeRecord) => ({
  id: n.id,
  parentId: n.parentId,
  fromSquare: n.fromSquare,
  toSquare: n.toSquare,
  ...(n.promotion ? { promotion: n.promotion } : {}),
  moveSan: n.moveSan,
  moveUci: n.moveUci,
  orderIndex: n.orderIndex,
  nag: n.nag,
  nag2: n.nag2,
  commentBefore: n.commentBefore,
  commentAfter: n.commentAfter,
  boardAnnotations: n.boardAnnotations,
  cbAnnotations: n.cbAnnotations,
});

export function saveBody(s: TablesState, fields: SaveFields): Record<string, unknown> {
  const body: Record<string, unknown> = {
    white: fields.white.trim() || '?',
    black: fields.black.trim() || '?',
    result: fields.result || '*',
    gameType: fields.gameType || 'unknown',
  };
  if (fields.event.trim()) body.event = fields.event.trim();
  if (!samePosition(s.startFen, START_FEN)) body.startingFen = s.startFen;
  for (const key of META_KEYS) {
    if (key === 'result' || key === 'gameType') continue;
    const v = s.meta[key];
    if (v !== null && v !== undefined && String(v).trim() !== '') body[key] = v;
  }
  body.nodes = treeOrder(s.nodes).map(sentNode);
  return body;
}

export type SaveOutcome =
  | { ok: true; id: string; nodeIds: Record<string, string> }
  | { ok: false; tooLarge: boolean; message: string };

export async function saveBoard(
  collectionId: string,
  s: TablesState,
  fields: SaveFields,
): Promise<SaveOutcome> {
  const body = saveBody(s, fields);
  const size = new Blob([JSON.stringify(body)]).size;
  if (size > SAVE_LIMIT_BYTES) return { ok: false, tooLarge: true, message: '' };
  try {
    const answer = (await collectionsApi.createGame(collectionId, body)) as {
      id?: unknown;
      nodeIds?: Record<string, string>;
    } | null;
    if (!answer || (typeof answer.id !== 'string' && typeof answer.id !== 'number'))
      return { ok: false, tooLarge: false, message: '' };
    return { ok: true, id: String(answer.id), nodeIds: answer.nodeIds ?? {} };
  } catch (e) {
    if (isApiError(e) && e.status === 413) return { ok: false, tooLarge: true, message: e.message };
    return { ok: false, tooLarge: false, message: e instanceof Error ? e.message : String(e) };
  }
}

/** The board as PGN, with every header typed on it and its start when that is not the standard one. */
export function boardPgn(s: TablesState): string {
  const game: Record<string, unknown> = { id: '', white: s.white, black: s.black, event: s.event, ...s.meta };
  if (!samePosition(s.startFen, START_FEN)) game.startingFen = s.startFen;
  return writePgn(game as Parameters<typeof writePgn>[0], s.nodes);
}

/** "White-Black.pgn", with `analisi` and `vesklar` for missing names (cleaned by the caller). */
export const pgnFileBase = (s: Pick<TablesState, 'white' | 'black'>) =>
  `${s.white.trim() || 'analisi'}-${s.black.trim() || 'vesklar'}`;
