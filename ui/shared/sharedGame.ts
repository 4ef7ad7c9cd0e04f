// What the page of a shared link shows first: the move the game was shared at, found by its position
// (the link keeps the position, not a node id, which the owner's later edits may change).
import type { NodeRecord } from '../core/chess';

export interface SharedGame {
  game: Record<string, unknown> & {
    white?: string;
    black?: string;
    result?: string;
    startingFen?: string | null;
  };
  nodes: NodeRecord[];
  fen: string | null;
}

/** Placement, side to move and castling: what makes two positions the same. */
const samePosition = (a: string, b: string) =>
  a.split(' ').slice(0, 3).join(' ') === b.split(' ').slice(0, 3).join(' ');

/** The node whose position is the shared one, preferring the main line; null for the start or when
 * no move reaches it any more. */
export function sharedNodeId(nodes: readonly NodeRecord[], fen: string | null): string | null {
  if (!fen) return null;
  const reaching = nodes.filter((n) => samePosition(n.fen, fen));
  return (reaching.find((n) => n.isMainLine) ?? reaching[0])?.id ?? null;
}
