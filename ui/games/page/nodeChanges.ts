// The cached node list after an accepted edit: every tree edit's answer says what it changed (the
// records it made, the records it changed, the ids it removed, a new start after a trim before a
// move), and the list follows by id, so that a move costs one request and no work on the whole list.
// null when the answer does not fit the list the page holds (it changed elsewhere in between): the
// caller then reads the list again.
import type { NodeChanges } from '../../core/api/games';
import type { NodeRecord } from '../../core/chess';

export interface Followed {
  nodes: NodeRecord[];
  startingFen?: string | null;
}

export function applyNodeChanges(nodes: NodeRecord[], changes: NodeChanges | undefined): Followed | null {
  if (!changes) return null;
  const held = new Set(nodes.map((n) => n.id));
  const removed = new Set(changes.removed);
  const changed = new Map(changes.changed.map((n) => [n.id, n]));
  if (changes.removed.some((id) => !held.has(id))) return null;
  if (changes.changed.some((n) => !held.has(n.id) || removed.has(n.id))) return null;
  if (changes.added.some((n) => held.has(n.id))) return null;
  const next = nodes.filter((n) => !removed.has(n.id)).map((n) => changed.get(n.id) ?? n);
  next.push(...changes.added);
  const present = new Set(next.map((n) => n.id));
  const orphan = (n: NodeRecord) => n.parentId !== null && !present.has(n.parentId);
  if (changes.added.some(orphan) || changes.changed.some(orphan)) return null;
  return 'startingFen' in changes ? { nodes: next, startingFen: changes.startingFen } : { nodes: next };
}

/** A move tag put on or taken off a node; the tag's record comes from the user's tag list. */
export function afterTag(
  nodes: NodeRecord[],
  nodeId: string,
  tag: { id: string | number },
  on: boolean,
): Followed | null {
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
