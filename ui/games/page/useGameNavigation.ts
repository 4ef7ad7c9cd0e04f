// Where the page stands in the tree: the current move, the variant picker, the jump to a wanted
// position once the list is read, and the fall back to the start when the current move is gone.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { OFFLINE_IDS_EVENT } from '../../core/liveEdits';
import type { NodeRecord } from '../../core/chess';
import type { Step, TreeIndex } from '../../notation/tree';
import type { Picker } from './useGameKeys';

/** The last move of the main line (null without moves). */
export function lastMainLineId(nodes: NodeRecord[]): string | null {
  const main = nodes.filter((n) => n.isMainLine);
  const parents = new Set(main.map((n) => n.parentId));
  return main.find((n) => !parents.has(n.id))?.id ?? null;
}

/** Where the current move goes when the main line grows: a page following a live game moves on when
 * it stood at the previous last move. */
export function followedMove(
  currentId: string | null,
  previousLast: string | null,
  last: string | null,
  following: boolean,
): string | null {
  return following && last !== previousLast && currentId === previousLast ? last : currentId;
}

export function useGameNavigation(
  nodes: NodeRecord[],
  tree: TreeIndex,
  loading: boolean,
  wantedFen: string | null,
  followLive = false,
) {
  const [currentId, setCurrentId] = useState<string | null>(null);
  const [picker, setPicker] = useState<Picker | null>(null);

  // A live game's newest move is followed while the page says so.
  const last = useMemo(() => lastMainLineId(nodes), [nodes]);
  // Following starts at the newest move.
  const [seenLast, setSeenLast] = useState(followLive ? null : last);
  if (last !== seenLast) {
    setSeenLast(last);
    const next = followedMove(currentId, seenLast, last, followLive);
    if (next !== currentId) setCurrentId(next);
  }
  // Ids that now name another node (the user's live move the broadcast played, offline copies
  // replayed): the current move goes with its id. The list may name it either way for a moment
  // (the event and the list read again arrive apart), so the move is kept across both.
  const [movedIds, setMovedIds] = useState<Record<string, string>>({});
  useEffect(() => {
    const moved = (e: Event) => {
      const ids = (e as CustomEvent<Record<string, string>>).detail ?? {};
      setMovedIds((known) => ({ ...known, ...ids }));
      setCurrentId((id) => (id && ids[id] ? ids[id] : id));
    };
    window.addEventListener(OFFLINE_IDS_EVENT, moved);
    return () => window.removeEventListener(OFFLINE_IDS_EVENT, moved);
  }, []);

  // A position to jump to (tab opened from a panel, or the `fen` query): the main-line node with
  // that position, else the earliest by ply. Decided once, when the list is first read.
  const [jumped, setJumped] = useState(false);
  if (!jumped && nodes.length > 0) {
    setJumped(true);
    if (wantedFen) {
      const key = (f: string) => f.trim().split(/\s+/).slice(0, 3).join(' ');
      const hits = nodes.filter((n) => key(n.fen) === key(wantedFen));
      const ply = (n: NodeRecord) => n.moveNumber * 2 + (n.isWhiteMove ? 0 : 1);
      const best = hits.find((n) => n.isMainLine) ?? [...hits].sort((x, y) => ply(x) - ply(y))[0];
      if (best) setCurrentId(best.id);
    }
  }
  // A current node that the list no longer has (deleted elsewhere) falls back to the start.
  if (currentId && !loading && nodes.length > 0 && !tree.byId.has(currentId)) {
    const renamed = movedIds[currentId];
    const awaited = Object.values(movedIds).includes(currentId);
    if (renamed && tree.byId.has(renamed)) setCurrentId(renamed);
    else if (!awaited) setCurrentId(null);
  }

  const go = useCallback((id: string | null) => {
    setPicker(null);
    setCurrentId(id);
  }, []);
  const step = useCallback(
    (s: Step) => {
      if (!s) return;
      if ('pick' in s) setPicker({ candidates: s.pick, highlighted: 0 });
      else go(s.to);
    },
    [go],
  );
  return { currentId, picker, setPicker, go, step };
}

export type GameNavigation = ReturnType<typeof useGameNavigation>;
