// The move list column of the game page: the replace banner, the move list with the variant picker,
// the annotation bar for the current move (or the starting comment's button at the start) and the
// time chart.
import { useMemo, useRef, useState } from 'react';
import type { GameRecord, NodeRecord } from '../../core/chess';
import { useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import { AnnotationBar } from '../../notation/AnnotationBar';
import { moveListDisplay } from '../../notation/display';
import { MoveList } from '../../notation/MoveList';
import { TimeChart } from '../../notation/TimeChart';
import { timeChartData } from '../../notation/timeChart';
import { stepsAlong, type TreeIndex } from '../../notation/tree';
import { useWheelStepping } from '../../notation/useWheelStepping';
import { VariantPicker } from '../../notation/VariantPicker';
import type { PageDialog, PageMenu } from './MoveOverlays';
import type { useBoardMoves } from './useBoardMoves';
import type { GameNavigation } from './useGameNavigation';
import type { MoveEdits } from './useMoveEdits';

export interface NotationPanelProps {
  game: GameRecord;
  tree: TreeIndex;
  current: NodeRecord | undefined;
  canEdit: boolean;
  nav: GameNavigation;
  moves: ReturnType<typeof useBoardMoves>;
  edits: MoveEdits;
  label: (node: NodeRecord) => string;
  openDialog: (dialog: PageDialog) => void;
  openMenu: (menu: PageMenu) => void;
}

export function NotationPanel({
  game,
  tree,
  current,
  canEdit,
  nav,
  moves,
  edits,
  label,
  openDialog,
  openMenu,
}: NotationPanelProps) {
  const t = useT();
  const { prefs } = usePrefs();
  const [chartOpen, setChartOpen] = useState(false);
  const chartAvailable = useMemo(() => timeChartData(tree) !== null, [tree]);
  const { currentId, picker, setPicker, go } = nav;
  const { replacing } = moves;
  const box = useRef<HTMLDivElement>(null);
  useWheelStepping(box, true, (steps) => nav.step(stepsAlong(tree, currentId, steps)));
  return (
    <>
      {replacing && (
        <div className="vk-banner" data-testid="replace-banner">
          <span>{t('game.annotation.replaceBanner', { move: label(replacing) })}</span>
          <button type="button" onClick={moves.cancelReplace}>
            {t('common.cancel')}
          </button>
        </div>
      )}
      {/* Focusable: a keyboard user scrolls a long list too. */}
      <div className="vk-notation-box" ref={box} tabIndex={0}>
        <MoveList
          tree={tree}
          currentId={currentId}
          startingComment={game.startingComment}
          {...moveListDisplay(prefs)}
          result={game.result}
          narrow={typeof window !== 'undefined' && window.innerWidth < 1024}
          onSelect={(node) => go(node.id)}
          onMoveContextMenu={canEdit ? (node, x, y) => openMenu({ kind: 'move', node, x, y }) : undefined}
          onMoveDoubleClick={canEdit ? (node) => openDialog({ kind: 'comment', node }) : undefined}
          onCommentContextMenu={
            canEdit ? (node, slot, x, y) => openMenu({ kind: 'colour', node, slot, x, y }) : undefined
          }
          onClockContextMenu={canEdit ? (node) => openDialog({ kind: 'clock', node }) : undefined}
          onClockClick={chartAvailable ? () => setChartOpen(true) : undefined}
          onStartingCommentClick={canEdit ? () => openDialog({ kind: 'startComment' }) : undefined}
        />
        {picker && (
          <VariantPicker picker={picker} setPicker={setPicker} prefs={prefs} onPick={(node) => go(node.id)} />
        )}
      </div>
      {canEdit && current && (
        <AnnotationBar
          node={current}
          repeatAsVariation={moves.repeatAsVariation}
          onRepeatChange={moves.setRepeatAsVariation}
          onSymbol={(code) => edits.applySymbol(current.id, code)}
          onOtherSymbol={(code) => edits.setOtherSymbol(current, code)}
          onComment={() => openDialog({ kind: 'comment', node: current })}
          onPromote={() => void edits.promote(current)}
          onTrimAfter={() => openDialog({ kind: 'confirm', action: 'truncate', node: current })}
          onTrimBefore={() => openDialog({ kind: 'confirm', action: 'truncateBefore', node: current })}
          onDelete={() => openDialog({ kind: 'confirm', action: 'delete', node: current })}
        />
      )}
      {canEdit && !current && (
        <div className="vk-annotation-bar">
          <button
            type="button"
            onClick={() => openDialog({ kind: 'startComment' })}
            data-testid="start-comment-edit"
          >
            {t('game.annotation.startTitle')}
          </button>
        </div>
      )}
      {chartOpen && (
        <TimeChart
          tree={tree}
          notation={prefs.notation}
          onPick={(node) => go(node.id)}
          onClose={() => setChartOpen(false)}
        />
      )}
    </>
  );
}
