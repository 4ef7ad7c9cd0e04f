// The cached node list after an edit the server accepted: the chess core runs the same operation on
// the list the page holds, with the ids the server chose, so that a move costs one request instead
// of the edit and a fresh read of the whole list. Each function answers null when the replay does
// not agree with the server's answer (the list changed elsewhere in between): the caller then reads
// the list again.
import {
  addMove,
  annotateNode,
  deleteNode,
  promoteNode,
  replaceMove,
  truncateNode,
  truncateNodeBefore,
  type AddMoveRequest,
  type AnnotatePatch,
  type NodeRecord,
  type PromotionPiece,
} from '../../core/chess';

export interface Replayed {
  nodes: NodeRecord[];
  // Set when the edit moved the game's start (a trim before a move).
  startingFen?: string | null;
}

// A node the operation made has no server-side extras yet: no tags.
const withTags = (nodes: NodeRecord[]): NodeRecord[] =>
  nodes.map((n) => (Array.isArray(n.tags) ? n : { ...n, tags: [] }));

function replay(run: () => Replayed): Replayed | null {
  try {
    const out = run();
    return { ...out, nodes: withTags(out.nodes) };
  } catch {
    // The core refused what the server accepted: the page's list is not the server's.
    return null;
  }
}

export const afterAddMove = (
  nodes: NodeRecord[],
  startingFen: string | null,
  request: AddMoveRequest,
  answer: { id: string; created: boolean },
): Replayed | null =>
  answer.created
    ? replay(() => {
        const out = addMove(nodes, startingFen, request, answer.id);
        if (out.node.id !== answer.id || !out.node.created) throw new Error('disagrees');
        return { nodes: out.nodes };
      })
    : nodes.some((n) => n.id === answer.id)
      ? { nodes }
      : null;

export const afterReplace = (
  nodes: NodeRecord[],
  startingFen: string | null,
  nodeId: string,
  move: { from: string; to: string; promotion?: PromotionPiece },
  answer: { removed?: number },
): Replayed | null =>
  replay(() => {
    const out = replaceMove(nodes, startingFen, nodeId, move);
    if ((answer.removed ?? 0) !== out.removed) throw new Error('disagrees');
    return { nodes: out.nodes };
  });

export const afterAnnotate = (nodes: NodeRecord[], id: string, patch: AnnotatePatch): Replayed | null =>
  replay(() => ({ nodes: annotateNode(nodes, id, patch).nodes }));

export const afterDelete = (nodes: NodeRecord[], id: string): Replayed | null =>
  replay(() => ({ nodes: deleteNode(nodes, id).nodes }));

export const afterPromote = (nodes: NodeRecord[], id: string): Replayed | null =>
  replay(() => ({ nodes: promoteNode(nodes, id).nodes }));

export const afterTruncate = (nodes: NodeRecord[], id: string): Replayed | null =>
  replay(() => ({ nodes: truncateNode(nodes, id).nodes }));

export const afterTruncateBefore = (nodes: NodeRecord[], id: string): Replayed | null =>
  replay(() => {
    const out = truncateNodeBefore(nodes, id);
    return { nodes: out.nodes, startingFen: out.startingFen };
  });

/** A move tag put on or taken off a node; the tag's record comes from the user's tag list. */
export function afterTag(
  nodes: NodeRecord[],
  nodeId: string,
  tag: { id: string | number },
  on: boolean,
): Replayed | null {
  if (!nodes.some((n) => n.id === nodeId)) return null;
  return {
    nodes: nodes.map((n) => {
      if (n.id !== nodeId) return n;
      const rest = ((n.tags ?? []) as { id: string | number }[]).filter(
        (x) => String(x.id) !== String(tag.id),
      );
      return { ...n, tags: on ? [...rest, tag] : rest };
    }),
  };
}
