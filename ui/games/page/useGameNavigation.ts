// Where the page stands in the tree: the current move, the variant picker, the jump to a wanted
// position once the list is read, and the fall back to the start when the current move is gone.
import { useCallback, useState } from 'react';
import type { NodeRecord } from '../../core/chess';
import type { Step, TreeIndex } from '../../notation/tree';
import type { Picker } from './useGameKeys';

export function useGameNavigation(
  nodes: NodeRecord[],
  tree: TreeIndex,
  loading: boolean,
  wantedFen: string | null,
) {
  const [currentId, setCurrentId] = useState<string | null>(null);
  const [picker, setPicker] = useState<Picker | null>(null);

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
  if (currentId && !loading && nodes.length > 0 && !tree.byId.has(currentId)) setCurrentId(null);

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
