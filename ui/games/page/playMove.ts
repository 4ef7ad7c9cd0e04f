// What a move played on the board does to the game: select an existing child, add a move, or
// replace the move being replaced. The move has already been found legal.
import type { NodeRecord } from '../../core/chess';
import { childrenOf, type TreeIndex } from '../../notation/tree';

export interface PlayedMove {
  from: string;
  to: string;
  promotion?: 'q' | 'r' | 'b' | 'n';
  san: string;
}

export interface PlayContext {
  tree: TreeIndex;
  currentId: string | null;
  canEdit: boolean;
  repeatAsVariation: boolean;
  /** The node being replaced, in replace mode. */
  replacing: NodeRecord | null;
  addPending: boolean;
  replacePending: boolean;
}

export type PlayDecision =
  | { kind: 'refuse' }
  | { kind: 'select'; nodeId: string; leaveReplace?: true }
  | { kind: 'add'; parentId: string | null; duplicate: boolean }
  | { kind: 'replace'; nodeId: string };

export function decidePlay(ctx: PlayContext, move: PlayedMove): PlayDecision {
  if (!ctx.canEdit || ctx.addPending || ctx.replacePending) return { kind: 'refuse' };
  const replacing = ctx.replacing;
  if (replacing && (replacing.parentId ?? null) === ctx.currentId) {
    if (replacing.moveSan === move.san) return { kind: 'select', nodeId: replacing.id, leaveReplace: true };
    return { kind: 'replace', nodeId: replacing.id };
  }
  const same = childrenOf(ctx.tree, ctx.currentId).find((c) => c.moveSan === move.san);
  if (same && !ctx.repeatAsVariation) return { kind: 'select', nodeId: same.id };
  return { kind: 'add', parentId: ctx.currentId, duplicate: !!same };
}

/** A move clicked in a side panel: without the right an existing child is still selected. */
export function decidePanelPlay(ctx: PlayContext, move: PlayedMove): PlayDecision {
  if (!ctx.canEdit) {
    const same = childrenOf(ctx.tree, ctx.currentId).find((c) => c.moveSan === move.san);
    return same ? { kind: 'select', nodeId: same.id } : { kind: 'refuse' };
  }
  return decidePlay(ctx, move);
}
