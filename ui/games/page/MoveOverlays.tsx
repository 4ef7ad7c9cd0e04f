// What opens over the game page for one move: its menu (with the user's move tags beside it), the
// comment colour menu, and the editors and confirmations.
import { gamesApi } from '../../core/api/index';
import type { GameRecord, NodeRecord } from '../../core/chess';
import { useT } from '../../core/i18n';
import { ConfirmDialog } from '../../kit/Dialog';
import { PopupMenu, type MenuItem } from '../../kit/Menu';
import { ClockDialog, CommentColourMenu, CommentDialog, StartCommentDialog } from '../../notation/editors';
import type { TreeIndex } from '../../notation/tree';
import { illegalMoveText } from '../import/rules';
import type { ConfirmedEdit, MoveEdits } from './useMoveEdits';

export type PageDialog =
  | { kind: 'comment'; node: NodeRecord }
  | { kind: 'startComment' }
  | { kind: 'clock'; node: NodeRecord }
  | { kind: 'confirm'; action: ConfirmedEdit; node: NodeRecord }
  | null;
export type PageMenu =
  | { kind: 'move'; node: NodeRecord; x: number; y: number }
  | { kind: 'colour'; node: NodeRecord; slot: 'before' | 'after'; x: number; y: number }
  | null;

const CONFIRM_TEXTS = {
  delete: [
    'game.annotation.deleteConfirmTitle',
    'game.annotation.deleteConfirm',
    'game.annotation.deleteConfirmBtn',
  ],
  truncate: [
    'game.annotation.truncateConfirmTitle',
    'game.annotation.truncateConfirm',
    'game.annotation.truncateConfirmBtn',
  ],
  truncateBefore: [
    'game.annotation.truncateBeforeConfirmTitle',
    'game.annotation.truncateBeforeConfirm',
    'game.annotation.truncateBeforeConfirmBtn',
  ],
} as const;

function MoveTags({ node, edits }: { node: NodeRecord; edits: MoveEdits }) {
  const t = useT();
  const has = new Set((node.tags as { id: string }[]).map((tag) => String(tag.id)));
  return (
    <ul className="vk-popup-tags" data-testid="menu-tags">
      {edits.tags.length === 0 && <li className="vk-hint">{t('game.tags.noneHint')}</li>}
      {edits.tags.map((tag) => (
        <li key={tag.id}>
          <button
            type="button"
            role="menuitemcheckbox"
            aria-checked={has.has(String(tag.id))}
            onClick={() => edits.toggleTag(node, { ...tag, id: String(tag.id) }, has.has(String(tag.id)))}
          >
            <span className="vk-check-mark">{has.has(String(tag.id)) ? '✓' : ''}</span>
            <span className="vk-dot" style={{ background: tag.color }} /> {tag.name}
          </button>
        </li>
      ))}
    </ul>
  );
}

export interface MoveOverlaysProps {
  gameId: string;
  game: GameRecord;
  tree: TreeIndex;
  menu: PageMenu;
  dialog: PageDialog;
  setMenu: (menu: PageMenu) => void;
  setDialog: (dialog: PageDialog) => void;
  moveMenuItems: (node: NodeRecord) => MenuItem[];
  edits: MoveEdits;
  label: (node: NodeRecord) => string;
  go: (id: string | null) => void;
  patchGame: (patch: Partial<GameRecord>) => void;
}

export function MoveOverlays({
  gameId,
  game,
  tree,
  menu,
  dialog,
  setMenu,
  setDialog,
  moveMenuItems,
  edits,
  label,
  go,
  patchGame,
}: MoveOverlaysProps) {
  const t = useT();
  return (
    <>
      {menu?.kind === 'move' && (
        <PopupMenu
          x={menu.x}
          y={menu.y}
          title={label(menu.node)}
          items={moveMenuItems(menu.node)}
          side={<MoveTags node={menu.node} edits={edits} />}
          onClose={() => setMenu(null)}
          testId="move-menu"
        />
      )}
      {menu?.kind === 'colour' && (
        <CommentColourMenu
          x={menu.x}
          y={menu.y}
          current={menu.node.boardAnnotations?.commentColors?.[menu.slot]}
          onClose={() => setMenu(null)}
          onPick={(colour) => edits.setCommentColour(menu.node, menu.slot, colour)}
        />
      )}
      {dialog?.kind === 'comment' && (
        <CommentDialog
          node={dialog.node}
          label={label(dialog.node)}
          onClose={() => setDialog(null)}
          onSave={(fields) => edits.saveComment(dialog.node, fields)}
        />
      )}
      {dialog?.kind === 'startComment' && (
        <StartCommentDialog
          text={game.startingComment ?? null}
          onClose={() => setDialog(null)}
          onSave={async (text) => {
            await gamesApi.updateMeta(gameId, { startingComment: text });
            patchGame({ startingComment: text });
          }}
        />
      )}
      {dialog?.kind === 'clock' && (
        <ClockDialog
          key={dialog.node.id}
          node={dialog.node}
          label={label(dialog.node)}
          next={tree.children.get(dialog.node.id)?.[0]}
          onClose={() => setDialog(null)}
          onSave={(clk) => edits.setClock(dialog.node, clk)}
          onNext={(next) => {
            go(next.id);
            setDialog({ kind: 'clock', node: next });
          }}
        />
      )}
      {edits.illegal && (
        <ConfirmDialog
          title={t('import.illegalTitle')}
          text={t(illegalMoveText(edits.illegal).key, illegalMoveText(edits.illegal).values)}
          action={t('import.keepMovesBefore')}
          onClose={edits.dropIllegal}
          onConfirm={edits.keepBeforeIllegal}
        />
      )}
      {dialog?.kind === 'confirm' && (
        <ConfirmDialog
          title={t(CONFIRM_TEXTS[dialog.action][0])}
          text={t(CONFIRM_TEXTS[dialog.action][1], { move: label(dialog.node) })}
          action={t(CONFIRM_TEXTS[dialog.action][2])}
          danger
          onClose={() => setDialog(null)}
          onConfirm={() => {
            setDialog(null);
            void edits.runConfirmed(dialog.action, dialog.node);
          }}
        />
      )}
    </>
  );
}
