// A kept game's node list with an index by id and by parent beside it, so that an offline edit hands
// the chess core only the records its operation reads and writes, and the list follows the answer by
// id. On a game of a thousand moves a comment, promotion or trim near the end is then a handful of
// records through the core instead of the whole list (converting records in and out of the core is
// what costs, not the operation).
import type { NodeChanges } from '../api/games';
import type { NodeRecord } from '../chess';

export type TreeChanges = Pick<NodeChanges, 'added' | 'changed' | 'removed'>;

export class KeptTree {
  private list: NodeRecord[];
  private byId = new Map<string, NodeRecord>();
  private children = new Map<string | null, NodeRecord[]>();

  constructor(nodes: NodeRecord[]) {
    this.list = nodes.slice();
    this.reindex();
  }

  private reindex() {
    this.byId.clear();
    this.children.clear();
    for (const n of this.list) this.link(n);
  }

  private link(n: NodeRecord) {
    this.byId.set(n.id, n);
    const siblings = this.children.get(n.parentId);
    if (siblings) siblings.push(n);
    else this.children.set(n.parentId, [n]);
  }

  /** The list in its stored order (a copy: the tree goes on changing). */
  nodes(): NodeRecord[] {
    return this.list.slice();
  }

  get size(): number {
    return this.list.length;
  }

  has(id: string): boolean {
    return this.byId.has(id);
  }

  /** A node and every node under it, parents first. */
  subtree(id: string): NodeRecord[] {
    const root = this.byId.get(id);
    if (!root) return [];
    const out = [root];
    for (let i = 0; i < out.length; i++) out.push(...(this.children.get(out[i]!.id) ?? []));
    return out;
  }

  /** The children of a node (null: the first moves). */
  childrenOf(id: string | null): NodeRecord[] {
    return this.children.get(id) ?? [];
  }

  parentOf(id: string): NodeRecord | undefined {
    const parentId = this.byId.get(id)?.parentId;
    return parentId ? this.byId.get(parentId) : undefined;
  }

  /** The records of `region` in list order (the core answers them in the order it was given them). */
  inOrder(region: NodeRecord[]): NodeRecord[] {
    if (region.length === this.list.length) return this.list.slice();
    const wanted = new Set(region);
    return this.list.filter((n) => wanted.has(n));
  }

  /** Follows an edit: removed records leave, changed ones take their place, added ones come last. */
  apply(changes: TreeChanges): void {
    if (changes.removed.length > 0) {
      const removed = new Set(changes.removed);
      this.list = this.list.filter((n) => !removed.has(n.id));
    }
    if (changes.changed.length > 0) {
      const changed = new Map(changes.changed.map((n) => [n.id, n]));
      for (let i = 0; i < this.list.length; i++) {
        const next = changed.get(this.list[i]!.id);
        if (next) this.list[i] = next;
      }
    }
    const rebuild = changes.removed.length > 0 || changes.changed.length > 0;
    this.list.push(...changes.added);
    if (rebuild) this.reindex();
    else for (const n of changes.added) this.link(n);
  }
}

/**
 * What an edit changed, by id: records the core handed back as the same object were left alone, so
 * only the others are compared.
 */
export function changesBetween(before: NodeRecord[], after: NodeRecord[]): TreeChanges {
  const old = new Map(before.map((n) => [n.id, n]));
  const kept = new Set(after.map((n) => n.id));
  return {
    added: after.filter((n) => !old.has(n.id)),
    changed: after.filter((n) => {
      const was = old.get(n.id);
      return was !== undefined && was !== n && JSON.stringify(was) !== JSON.stringify(n);
    }),
    removed: before.filter((n) => !kept.has(n.id)).map((n) => n.id),
  };
}

export type RegionKind = 'addMove' | 'annotate' | 'promote' | 'deleteNode' | 'truncate';

/**
 * The records an operation reads and writes, or null when it needs the whole list (a first move's
 * parent is the list's start; an unknown id is answered by the core on the whole list).
 *
 * - adding a move reads its parent (the position) and the parent's children (the same move, the
 *   next order);
 * - a comment or symbol changes the node alone;
 * - a trim drops what is under the node and may carry a comment up to it;
 * - promoting or deleting renumbers the parent's children and sets the main line from the parent
 *   down, so it takes the parent with everything under it.
 */
export function regionOf(tree: KeptTree, kind: RegionKind, id: string | null): NodeRecord[] | null {
  if (id === null) return null;
  if (!tree.has(id)) return null;
  switch (kind) {
    case 'addMove':
      return [...tree.subtree(id).slice(0, 1), ...tree.childrenOf(id)];
    case 'annotate':
      return tree.subtree(id).slice(0, 1);
    case 'truncate':
      return tree.subtree(id);
    case 'promote':
    case 'deleteNode': {
      const parent = tree.parentOf(id);
      return parent ? tree.subtree(parent.id) : null;
    }
  }
}
