// A collection's page: its games with search, filters, sorting, paging and selection, the bulk
// actions, each row's menu and the Tools menu. The list's state is useCollectionView; the parts of
// the page are views of their own.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { useNavigate, useParams } from 'react-router-dom';
import type { GameSummary } from '../../core/api/collections';
import { gamesApi } from '../../core/api/games';
import { useT } from '../../core/i18n';
import { notify } from '../../core/notices';
import { errorText } from '../../kit/errorText';
import { MenuButton } from '../../kit/Menu';
import { usePageTitle } from '../../kit/pageTitle';
import { screenExists } from '../../shell/nav';
import { exclusionEntry, TrainStatus, useListTraining } from '../../training/plan/listStatus';
import { rememberRecent } from '../recent';
import { CollectionFilters } from './CollectionFilters';
import { CollectionHeader } from './CollectionHeader';
import { CollectionOverlays, type OpenDialog } from './CollectionOverlays';
import { CollectionPager } from './CollectionPager';
import { exportGames } from './exportPgn';
import { GameTable } from './GameTable';
import { collectionRead, refreshGames, useCollections } from './queries';
import { rowMenuItems } from './rowMenu';
import { listedOrder, toggleSort } from './rules';
import { SelectionBar } from './SelectionBar';
import { selectionEntries, type SelectionAction } from './selectionEntries';
import { useCollectionView } from './useCollectionView';
import { ArchivePage } from '../reference/ArchivePage';
import './collections.css';

// A fresh page per collection: its view state is that collection's.
export function CollectionRoute() {
  const { id = '' } = useParams();
  if (id === 'orvel') return <ArchivePage />;
  return <CollectionPage key={id} id={id} />;
}

function CollectionPage({ id }: { id: string }) {
  const t = useT();
  const navigate = useNavigate();
  const { data: collection, error: collectionError } = useQuery(collectionRead(id));
  const { data: allCollections = [] } = useCollections();
  usePageTitle(collection?.name ?? t('collections.title'));
  useEffect(() => {
    if (collection) rememberRecent('collections', id, collection.name);
  }, [id, collection]);
  const state = useCollectionView(id, collection);
  const { view, games, selection, selectedGames, clearSelection } = state;
  const [open, setOpen] = useState<OpenDialog | null>(null);
  const training = useListTraining(collection);

  if (collectionError)
    return (
      <section className="vk-page">
        <p className="vk-error" role="alert">
          {t('collections.error')}: {errorText(collectionError)}
        </p>
      </section>
    );
  if (!collection) return <section className="vk-page vk-muted">{t('common.loading')}</section>;

  const editor = collection.role === 'editor' || collection.role === 'admin';
  const admin = collection.role === 'admin';
  const linkedModel = allCollections.find((c) => c.id === String(collection.modelDatabaseId ?? ''));
  const sort = view.userSorted ? { sortBy: view.sortBy, sortDir: view.sortDir } : listedOrder(collection);

  const restore = async (g: GameSummary) => {
    try {
      await gamesApi.restore(g.id);
      refreshGames(id);
    } catch (e) {
      notify.error(errorText(e));
    }
  };

  // A row's menu items are made when it opens: a hundred rows would otherwise build them all on
  // every render of the page.
  const rowMenu = (g: GameSummary) => (
    <MenuButton
      label="⋯"
      items={() =>
        rowMenuItems(g, {
          id,
          collection,
          editor,
          linkedModel,
          gamesFor: (row) => (selection.ids.has(row.id) && selection.ids.size > 1 ? selectedGames : [row]),
          open: setOpen,
          navigate,
          restore,
          trainingExclusion: (row) => exclusionEntry(row, collection, training, t),
          t,
        })
      }
      testId="row-menu"
      className="vk-icon-button"
    />
  );

  const onSelectionAction = (action: SelectionAction) => {
    switch (action) {
      case 'move':
      case 'copy':
      case 'tournament':
      case 'delete':
        return setOpen({ kind: action, games: selectedGames });
      case 'tree':
        return setOpen({ kind: 'selectionTree', games: selectedGames });
      case 'merge':
        return setOpen({ kind: 'merge', games: [selectedGames[0]!, selectedGames[1]!] });
      case 'export':
        return void exportGames(collection, selectedGames);
      case 'exportClockText':
        return void exportGames(collection, selectedGames, {
          white: t('collections.clockLetterWhite'),
          black: t('collections.clockLetterBlack'),
        });
      case 'clear':
        return clearSelection();
    }
  };

  return (
    <section className="vk-page vk-collection" data-testid="collection-page">
      <CollectionHeader
        id={id}
        collection={collection}
        total={state.list?.total ?? 0}
        editor={editor}
        admin={admin}
        openTool={(kind) => setOpen({ kind })}
      />
      {collection.historyYear != null ? (
        <p className="vk-muted" data-testid="history-about">
          {collection.description || t('collections.historyAbout')}
        </p>
      ) : null}

      <CollectionFilters state={state} />
      <SelectionBar
        count={selection.ids.size}
        entries={selectionEntries(selection.ids.size, selectedGames.length, editor)}
        onAction={onSelectionAction}
      />

      {state.listError ? (
        <p className="vk-error" role="alert">
          {errorText(state.listError)}
        </p>
      ) : null}
      {state.list && !games.length ? (
        <p className="vk-muted" data-testid="no-games">
          {t('collections.noGames')}
        </p>
      ) : null}
      {games.length ? (
        <GameTable
          games={games}
          columns={state.columns}
          sort={sort}
          onSort={(field) => state.setView({ ...toggleSort(sort, field), userSorted: true, page: 1 })}
          editor={editor}
          selection={state.selection}
          onSelection={state.select}
          selectionMode={state.selectionMode}
          onSelectionMode={state.setTouchSelecting}
          onOpen={(g) => navigate(`/games/${g.id}`)}
          onRestore={restore}
          rowMenu={rowMenu}
          historyCollection={collection.historyYear != null}
          linkedModelId={state.list?.linkedModelId}
          trainingCell={
            training
              ? (g) =>
                  // Rows of the linked model games are trained in their own collection.
                  String(g.databaseId ?? id) === id ? (
                    <TrainStatus
                      record={training[g.id]}
                      onTrain={
                        screenExists(`/training/learn/${g.id}`) ? () => navigate(`/training/${g.id}`) : null
                      }
                    />
                  ) : null
              : undefined
          }
        />
      ) : null}

      <CollectionPager state={state} />

      <CollectionOverlays
        id={id}
        open={open}
        collection={collection}
        onClose={() => setOpen(null)}
        clearSelection={clearSelection}
      />
    </section>
  );
}
