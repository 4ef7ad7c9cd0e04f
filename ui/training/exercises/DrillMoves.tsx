// The drills' side panel pieces: the moves shown (played so far, or the solution), the head naming
// the side the user plays, the players and the opening, and the ways out that lead back.
import { memo, useMemo } from 'react';
import type { GameRecord, NodeRecord } from '../../core/chess';
import { useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import { moveListDisplay } from '../../notation/display';
import { MoveList } from '../../notation/MoveList';
import { indexTree } from '../../notation/tree';
import { playersName } from './session';

export const DrillMoves = memo(function DrillMoves({
  nodes,
  currentId,
  startingComment,
  pendingComment,
  emptyText,
  onSelect,
}: {
  nodes: readonly NodeRecord[];
  currentId: string | null;
  startingComment?: string | null;
  pendingComment?: string | null;
  emptyText?: string;
  onSelect?: (node: NodeRecord) => void;
}) {
  const { prefs } = usePrefs();
  const tree = useMemo(() => indexTree(nodes), [nodes]);
  const nothing = nodes.length === 0 && !startingComment && !pendingComment;
  return (
    <div className="vk-trainer-moves" data-testid="drill-moves">
      {nothing && emptyText ? (
        <p className="vk-muted">{emptyText}</p>
      ) : (
        <MoveList
          {...moveListDisplay(prefs)}
          tree={tree}
          currentId={currentId}
          startingComment={startingComment}
          pendingComment={pendingComment ?? null}
          onSelect={(node) => onSelect?.(node)}
        />
      )}
    </div>
  );
});

export function ExerciseHead({ game, side }: { game: GameRecord; side: 'white' | 'black' }) {
  const t = useT();
  const players = playersName(game.white, game.black);
  const opening = [game.eco, game.opening, game.variation]
    .filter((x) => typeof x === 'string' && x.trim())
    .join(' ');
  return (
    <div className="vk-drill-head" data-testid="drill-head">
      <p>
        {t('drill.youPlay')}{' '}
        <strong data-testid="drill-side">{side === 'white' ? t('drill.white') : t('drill.black')}</strong>
      </p>
      {players ? <p className="vk-muted">{players}</p> : null}
      {opening ? <p className="vk-muted">{opening}</p> : null}
    </div>
  );
}

// The ways out of a drill that lead back to it: the analysis board and, for editors, the game.
export function LeaveButtons({
  analyse,
  edit,
  onLeave,
}: {
  analyse: string;
  edit: string | null;
  onLeave: (to: string) => void;
}) {
  const t = useT();
  return (
    <>
      <button type="button" onClick={() => onLeave(analyse)} data-testid="drill-analyse">
        {t('drill.analyse')}
      </button>
      {edit ? (
        <button type="button" onClick={() => onLeave(edit)} data-testid="drill-edit">
          {t('drill.edit')}
        </button>
      ) : null}
    </>
  );
}
