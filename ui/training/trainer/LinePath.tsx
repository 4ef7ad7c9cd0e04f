// The moves of the line up to where the trainer stands, all drawn as the main line: the comments
// appear as the moves are played.
import { memo, useMemo } from 'react';
import type { NodeRecord } from '../../core/chess';
import { usePrefs } from '../../core/PrefsProvider';
import { useT } from '../../core/i18n';
import { moveListDisplay } from '../../notation/display';
import { MoveList } from '../../notation/MoveList';
import { indexTree } from '../../notation/tree';

export const LinePath = memo(function LinePath({
  path,
  currentId,
  startingComment,
  onSelect,
}: {
  path: NodeRecord[];
  currentId: string | null;
  startingComment?: string | null;
  onSelect?: (node: NodeRecord) => void;
}) {
  const t = useT();
  const { prefs } = usePrefs();
  const tree = useMemo(() => indexTree(path.map((n) => ({ ...n, orderIndex: 0, isMainLine: true }))), [path]);
  return (
    <div className="vk-trainer-moves" data-testid="trainer-moves">
      <MoveList
        {...moveListDisplay(prefs)}
        tree={tree}
        currentId={currentId}
        startingComment={startingComment}
        onSelect={(node) => onSelect?.(node)}
      />
      <p className="vk-muted">{t('trainer.commentsNote')}</p>
    </div>
  );
});

// The nodes from the first move to `id`.
export function pathOf(byId: ReadonlyMap<string, NodeRecord>, id: string | null): NodeRecord[] {
  const path: NodeRecord[] = [];
  for (let n = id === null ? undefined : byId.get(id); n; n = n.parentId ? byId.get(n.parentId) : undefined)
    path.unshift(n);
  return path;
}
