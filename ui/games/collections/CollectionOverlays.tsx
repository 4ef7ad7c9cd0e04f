// The dialogs a collection's page opens: bulk actions on chosen games, a row's tournament table and
// the Tools menu's dialogs.
import type { Collection, GameSummary } from '../../core/api/collections';
import { OnlineImportDialog } from '../import/OnlineImportDialog';
import { PastePgnDialog } from '../import/PastePgnDialog';
import { BulkDeleteDialog, EditTournamentDialog, MergeDialog, MoveCopyDialog } from './BulkDialogs';
import { DeleteCollectionDialog, EditCollectionDialog } from './CollectionDialogs';
import {
  DuplicatesDialog,
  EcoDialog,
  NewGameDialog,
  NormalizePlayersDialog,
  RebuildIndexDialog,
  ShareDialog,
  SortDialog,
  SplitDialog,
} from './ToolsDialogs';
import { CollectionCloudDialog } from './SyncDialogs';
import { GamesTreeDialog, TournamentDialog } from './ViewDialogs';

export type ToolKind =
  | 'duplicates'
  | 'eco'
  | 'normalize'
  | 'sort'
  | 'splitEvent'
  | 'splitAnnotations'
  | 'rebuild'
  | 'share'
  | 'newGame'
  | 'paste'
  | 'lichess'
  | 'chesscom'
  | 'edit'
  | 'deleteCollection'
  | 'cloud'
  | 'tree';

export type OpenDialog =
  | { kind: 'move' | 'copy' | 'delete' | 'tournament' | 'selectionTree'; games: GameSummary[] }
  | { kind: 'table'; game: GameSummary }
  | { kind: 'merge'; games: [GameSummary, GameSummary] }
  | { kind: ToolKind };

export function CollectionOverlays({
  id,
  open,
  collection,
  onClose,
  clearSelection,
}: {
  /** The collection's id as the page's address has it. */
  id: string;
  open: OpenDialog | null;
  collection: Collection;
  onClose: () => void;
  clearSelection: () => void;
}) {
  const close = onClose;
  return (
    <>
      {open?.kind === 'move' || open?.kind === 'copy' ? (
        <MoveCopyDialog
          mode={open.kind}
          source={collection}
          games={open.games}
          onClose={() => {
            if (open.kind === 'move') clearSelection();
            close();
          }}
        />
      ) : null}
      {open?.kind === 'delete' ? (
        <BulkDeleteDialog source={collection} games={open.games} onDone={clearSelection} onClose={close} />
      ) : null}
      {open?.kind === 'tournament' ? (
        <EditTournamentDialog source={collection} games={open.games} onClose={close} />
      ) : null}
      {open?.kind === 'tree' ? <GamesTreeDialog collectionId={id} onClose={close} /> : null}
      {open?.kind === 'selectionTree' ? (
        <GamesTreeDialog collectionId={id} gameIds={open.games.map((g) => g.id)} onClose={close} />
      ) : null}
      {open?.kind === 'table' ? <TournamentDialog gameId={open.game.id} onClose={close} /> : null}
      {open?.kind === 'merge' ? <MergeDialog source={collection} games={open.games} onClose={close} /> : null}
      {open?.kind === 'duplicates' ? <DuplicatesDialog source={collection} onClose={close} /> : null}
      {open?.kind === 'eco' ? <EcoDialog source={collection} onClose={close} /> : null}
      {open?.kind === 'normalize' ? <NormalizePlayersDialog source={collection} onClose={close} /> : null}
      {open?.kind === 'sort' ? <SortDialog source={collection} onClose={close} /> : null}
      {open?.kind === 'splitEvent' ? <SplitDialog source={collection} kind="event" onClose={close} /> : null}
      {open?.kind === 'splitAnnotations' ? (
        <SplitDialog source={collection} kind="annotations" onClose={close} />
      ) : null}
      {open?.kind === 'rebuild' ? <RebuildIndexDialog source={collection} onClose={close} /> : null}
      {open?.kind === 'share' ? <ShareDialog source={collection} onClose={close} /> : null}
      {open?.kind === 'newGame' ? <NewGameDialog source={collection} onClose={close} /> : null}
      {open?.kind === 'paste' ? <PastePgnDialog fixedTarget={collection} onClose={close} /> : null}
      {open?.kind === 'lichess' || open?.kind === 'chesscom' ? (
        <OnlineImportDialog provider={open.kind} fixedTarget={collection} onClose={close} />
      ) : null}
      {open?.kind === 'edit' ? <EditCollectionDialog collection={collection} onClose={close} /> : null}
      {open?.kind === 'cloud' ? <CollectionCloudDialog collection={collection} onClose={close} /> : null}
      {open?.kind === 'deleteCollection' ? (
        <DeleteCollectionDialog collection={collection} onClose={close} />
      ) : null}
    </>
  );
}
