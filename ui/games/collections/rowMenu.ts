// A row's menu on a collection's page: open, copy or export the game, and for editors the bulk
// actions on the row or, when it is one of several chosen, on all of them. Built when it opens.
import { collectionsApi, type Collection, type GameSummary } from '../../core/api/collections';
import { gamesApi } from '../../core/api/games';
import type { t as translate } from '../../core/i18n';
import { canOpenInNewTab } from '../../core/links';
import { notify } from '../../core/notices';
import { errorText } from '../../kit/errorText';
import type { MenuItem } from '../../kit/Menu';
import type { OpenDialog } from './CollectionOverlays';
import { exportGames } from './exportPgn';
import { refreshGames } from './queries';
import { hasEvent, trainingEntries } from './rules';

export interface RowMenuContext {
  id: string;
  collection: Collection;
  editor: boolean;
  linkedModel: Collection | undefined;
  /** The games an action on this row acts on: the chosen ones when it is one of several. */
  gamesFor: (g: GameSummary) => GameSummary[];
  open: (dialog: OpenDialog) => void;
  navigate: (to: string) => void;
  restore: (g: GameSummary) => Promise<void>;
  /** "Mark as not trainable" / "Make trainable again" in repertoires. */
  trainingExclusion?: (g: GameSummary) => MenuItem | false;
  t: typeof translate;
}

export function rowMenuItems(g: GameSummary, c: RowMenuContext): (MenuItem | false)[] {
  const { id, collection, editor, linkedModel, t } = c;
  const targets = c.gamesFor(g);
  const several = targets.length > 1;
  return [
    { label: t('collections.open'), onClick: () => c.navigate(`/games/${g.id}`) },
    canOpenInNewTab() && {
      label: t('collections.openNewTab'),
      onClick: () => window.open(`/games/${g.id}`, '_blank', 'noopener'),
    },
    ...trainingEntries(collection, g.id, undefined, id).map((e) => ({
      label: t(e.labelKey),
      onClick: () => c.navigate(e.route),
    })),
    c.trainingExclusion?.(g) ?? false,
    hasEvent(g) && {
      label: t('collections.tournament.title'),
      onClick: () => c.open({ kind: 'table', game: g }),
      testId: 'row-tournament',
    },
    {
      label: t('collections.copyPgn'),
      onClick: () =>
        gamesApi
          .getPgnText(g.id)
          .then((pgn) => navigator.clipboard.writeText(pgn))
          .then(() => notify.success(t('collections.pgnCopied')))
          .catch((e) => notify.error(errorText(e))),
    },
    { label: t('collections.exportPgn'), onClick: () => void exportGames(collection, targets) },
    editor && several && { label: t('collections.selectedCount', { count: targets.length }), heading: true },
    editor && { label: t('collections.move'), onClick: () => c.open({ kind: 'move', games: targets }) },
    editor &&
      !!linkedModel && {
        label: t('collections.moveToModel'),
        onClick: async () => {
          try {
            const answer = await collectionsApi.bulkMove(
              id,
              targets.map((x) => x.id),
              { targetId: linkedModel.id },
            );
            refreshGames(id);
            refreshGames(linkedModel.id);
            notify.success(
              t('collections.movedToModel', {
                count: answer?.moved ?? targets.length,
                name: linkedModel.name,
              }),
            );
          } catch (e) {
            notify.error(errorText(e));
          }
        },
      },
    editor && { label: t('collections.copy'), onClick: () => c.open({ kind: 'copy', games: targets }) },
    editor &&
      !several && {
        label: t('collections.duplicate'),
        onClick: () =>
          gamesApi
            .duplicate(g.id)
            .then(() => {
              refreshGames(id);
              notify.success(t('collections.duplicated'));
            })
            .catch((e) => notify.error(errorText(e))),
      },
    editor && {
      label: t('collections.editTournament'),
      onClick: () => c.open({ kind: 'tournament', games: targets }),
    },
    editor &&
      targets.length === 2 && {
        label: t('collections.mergeTitle'),
        onClick: () => c.open({ kind: 'merge', games: [targets[0]!, targets[1]!] }),
      },
    editor &&
      (g.deletedAt
        ? { label: t('collections.restore'), onClick: () => void c.restore(g) }
        : {
            label: t('collections.delete'),
            testId: 'row-delete',
            onClick: () => c.open({ kind: 'delete', games: targets }),
          }),
  ];
}
