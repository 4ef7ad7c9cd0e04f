// A collection's page: its games with search, filters, sorting, paging and selection, the bulk
// actions, each row's menu and the Tools menu.
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from 'react';
import { useNavigate, useParams } from 'react-router-dom';
import { collectionsApi, type GameSummary } from '../../core/api/collections';
import { gamesApi } from '../../core/api/games';
import { useT } from '../../core/i18n';
import { canOpenInNewTab } from '../../core/links';
import { notify } from '../../core/notices';
import { usePrefs } from '../../core/PrefsProvider';
import { errorText } from '../../kit/errorText';
import { usePageTitle } from '../../kit/pageTitle';
import { rememberRecent } from '../recent';
import { showImportHistory, uploadPgn } from '../import/importFlow';
import { PastePgnDialog } from '../import/PastePgnDialog';
import { IMPORT_EXTENSIONS } from '../import/rules';
import { BulkDeleteDialog, EditTournamentDialog, MergeDialog, MoveCopyDialog } from './BulkDialogs';
import { DeleteCollectionDialog, EditCollectionDialog } from './CollectionDialogs';
import { exportCollection, exportGames } from './exportPgn';
import { GameTable } from './GameTable';
import { GamesTreeDialog, TournamentDialog } from './ViewDialogs';
import { MenuButton, type MenuItem } from '../../kit/Menu';
import { collectionRead, gamesRead, refreshGames, useCollections } from './queries';
import {
  EMPTY_SELECTION,
  hasEvent,
  OPTIONAL_COLUMNS,
  shownColumns,
  toggleSort,
  trainingEntries,
  type Column,
  type Selection,
} from './rules';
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
import {
  clearedFilters,
  listQuery,
  PAGE_SIZES,
  readHiddenColumns,
  readListView,
  writeHiddenColumns,
  writeListView,
  type DeletedFilter,
  type ListView,
} from './viewState';
import './collections.css';
import { moveTagsRead } from '../../core/queries';

const RESULTS = ['1-0', '0-1', '1/2-1/2', '*'];
const SPEEDS = ['classical', 'rapid', 'blitz', 'bullet', 'correspondence'];
// Typing pauses this long before the list is asked again.
const SEARCH_PAUSE_MS = 150;

type ToolKind =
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
  | 'edit'
  | 'deleteCollection'
  | 'tree';

type Open =
  | { kind: 'move' | 'copy' | 'delete' | 'tournament' | 'selectionTree'; games: GameSummary[] }
  | { kind: 'table'; game: GameSummary }
  | { kind: 'merge'; games: [GameSummary, GameSummary] }
  | { kind: ToolKind };

// A fresh page per collection: its view state is that collection's.
export function CollectionRoute() {
  const { id = '' } = useParams();
  return <CollectionPage key={id} id={id} />;
}

function CollectionPage({ id }: { id: string }) {
  const t = useT();
  const navigate = useNavigate();
  const { prefs } = usePrefs();
  const { data: collection, error: collectionError } = useQuery(collectionRead(id));
  const { data: allCollections = [] } = useCollections();
  usePageTitle(collection?.name ?? t('collections.title'));
  useEffect(() => {
    if (collection) rememberRecent('collections', id, collection.name);
  }, [id, collection]);

  const [view, setViewState] = useState<ListView>(() => readListView(id));
  const setView = useCallback(
    (change: Partial<ListView>) =>
      setViewState((old) => {
        const next = { ...old, ...change };
        writeListView(id, next);
        return next;
      }),
    [id],
  );
  const search = useCallback((text: string) => setView({ search: text, page: 1 }), [setView]);

  const repertoire = !!(collection?.isRepertoireWhite || collection?.isRepertoireBlack);
  const q = listQuery(view, { repertoire, repMoveDepth: prefs.repMoveDepth });
  const {
    data: list,
    error: listError,
    isFetching,
  } = useQuery({ ...gamesRead(id, q), placeholderData: keepPreviousData });
  const { data: moveTags = [] } = useQuery(moveTagsRead);
  const games = useMemo(() => list?.games ?? [], [list]);

  // The server clamps the page (page 9 of 3 is page 3); paging goes on from its answer.
  const page = list?.page ?? view.page;

  // Back on the page: the scroll position comes back once the rows are there.
  const restored = useRef(false);
  useLayoutEffect(() => {
    if (restored.current || !list) return;
    restored.current = true;
    if (view.scrollY) window.scrollTo(0, view.scrollY);
  }, [list, view.scrollY]);
  useEffect(() => {
    const keep = () => {
      const stored = readListView(id);
      writeListView(id, { ...stored, scrollY: window.scrollY });
    };
    return keep;
  }, [id]);

  const [hidden, setHidden] = useState<Set<Column>>(readHiddenColumns);
  const columns = useMemo(() => shownColumns(games, hidden), [games, hidden]);
  const [selection, setSelection] = useState<Selection>(EMPTY_SELECTION);
  // Touch selection mode ends when nothing is selected any more.
  const [touchSelecting, setTouchSelecting] = useState(false);
  const selectionMode = touchSelecting && selection.ids.size > 0;
  // The selected rows, also those of other pages, so bulk actions know their games.
  const [picked, setPicked] = useState<ReadonlyMap<string, GameSummary>>(new Map());
  const select = (next: Selection) => {
    setSelection(next);
    setPicked((old) => {
      const kept = new Map([...old].filter(([gid]) => next.ids.has(gid)));
      for (const g of games) if (next.ids.has(g.id)) kept.set(g.id, g);
      return kept;
    });
  };
  const selectedGames = [...selection.ids].map((x) => picked.get(x)).filter((g): g is GameSummary => !!g);
  const [open, setOpen] = useState<Open | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);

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
  const sort = view.userSorted
    ? { sortBy: view.sortBy, sortDir: view.sortDir }
    : { sortBy: collection.sortBy ?? null, sortDir: collection.sortDir ?? 'desc' };

  const restore = async (g: GameSummary) => {
    try {
      await gamesApi.restore(g.id);
      refreshGames(id);
    } catch (e) {
      notify.error(errorText(e));
    }
  };

  const gamesFor = (g: GameSummary) =>
    selection.ids.has(g.id) && selection.ids.size > 1 ? selectedGames : [g];

  // A row's menu items are made when it opens: a hundred rows would otherwise build them all on
  // every render of the page.
  const rowMenu = (g: GameSummary): ReactNode => (
    <MenuButton label="⋯" items={() => rowMenuItems(g)} testId="row-menu" className="vk-icon-button" />
  );
  const rowMenuItems = (g: GameSummary): (MenuItem | false)[] => {
    const targets = gamesFor(g);
    const several = targets.length > 1;
    return [
      { label: t('collections.open'), onClick: () => navigate(`/games/${g.id}`) },
      canOpenInNewTab() && {
        label: t('collections.openNewTab'),
        onClick: () => window.open(`/games/${g.id}`, '_blank', 'noopener'),
      },
      ...trainingEntries(collection, g.id).map((e) => ({
        label: t(e.labelKey),
        onClick: () => navigate(e.route),
      })),
      hasEvent(g) && {
        label: t('collections.tournament.title'),
        onClick: () => setOpen({ kind: 'table', game: g }),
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
      editor &&
        several && { label: t('collections.selectedCount', { count: targets.length }), heading: true },
      editor && { label: t('collections.move'), onClick: () => setOpen({ kind: 'move', games: targets }) },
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
      editor && { label: t('collections.copy'), onClick: () => setOpen({ kind: 'copy', games: targets }) },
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
        onClick: () => setOpen({ kind: 'tournament', games: targets }),
      },
      editor &&
        targets.length === 2 && {
          label: t('collections.mergeTitle'),
          onClick: () => setOpen({ kind: 'merge', games: [targets[0]!, targets[1]!] }),
        },
      editor &&
        (g.deletedAt
          ? { label: t('collections.restore'), onClick: () => void restore(g) }
          : {
              label: t('collections.delete'),
              testId: 'row-delete',
              onClick: () => setOpen({ kind: 'delete', games: targets }),
            }),
    ];
  };

  const tool = (kind: ToolKind) => () => setOpen({ kind });
  const toolItems: (MenuItem | false)[] = [
    { label: t('collections.tools.import'), heading: true },
    editor && {
      label: t('collections.importFile'),
      onClick: () => fileInput.current?.click(),
      testId: 'tool-import-file',
    },
    editor && { label: t('collections.pastePgn'), onClick: tool('paste'), testId: 'tool-paste' },
    { label: t('import.historyTitle'), onClick: () => showImportHistory(id), testId: 'tool-history' },
    { label: t('collections.tools.export'), heading: true },
    {
      label: t('collections.exportPgn'),
      onClick: () => void exportCollection(collection),
      testId: 'tool-export',
    },
    { label: t('collections.treeView'), onClick: tool('tree'), testId: 'tool-tree' },
    editor && { label: t('collections.tools.organization'), heading: true },
    editor && { label: t('collections.sortTitle'), onClick: tool('sort'), testId: 'tool-sort' },
    editor && { label: t('collections.splitEvent'), onClick: tool('splitEvent') },
    editor && { label: t('collections.splitAnnotations'), onClick: tool('splitAnnotations') },
    editor && { label: t('collections.tools.gameData'), heading: true },
    editor && { label: t('collections.ecoTitle'), onClick: tool('eco'), testId: 'tool-eco' },
    editor && { label: t('collections.normalizeTitle'), onClick: tool('normalize') },
    editor && { label: t('collections.tools.maintenance'), heading: true },
    editor && { label: t('collections.dupTitle'), onClick: tool('duplicates'), testId: 'tool-duplicates' },
    editor && { label: t('collections.rebuildTitle'), onClick: tool('rebuild') },
    { label: t('collections.tools.administration'), heading: true },
    { label: t('collections.editMenu'), onClick: tool('edit') },
    admin && { label: t('collections.shareTitle'), onClick: tool('share') },
    admin && { label: t('collections.delete'), onClick: tool('deleteCollection') },
  ];

  const close = () => setOpen(null);
  const clearSelection = () => select(EMPTY_SELECTION);
  const total = list?.total ?? 0;
  return (
    <section className="vk-page vk-collection" data-testid="collection-page">
      <header className="vk-row vk-page-head">
        <h1>{collection.name}</h1>
        <span className="vk-muted" data-testid="games-total">
          {t('collections.games', { count: total })}
        </span>
        <span className="vk-spacer" />
        {editor ? (
          <button type="button" onClick={tool('newGame')}>
            {t('collections.newGame')}
          </button>
        ) : null}
        <MenuButton label={t('collections.tools.title')} items={toolItems} testId="tools-menu" />
        <input
          ref={fileInput}
          type="file"
          hidden
          accept={IMPORT_EXTENSIONS.join(',')}
          data-testid="import-file-input"
          onChange={(e) => {
            const file = e.target.files?.[0];
            e.target.value = '';
            if (file)
              uploadPgn({ collectionId: id, file, fileName: file.name }).catch((err) =>
                notify.error(errorText(err)),
              );
          }}
        />
      </header>
      {collection.historyYear != null ? (
        <p className="vk-muted" data-testid="history-about">
          {collection.description || t('collections.historyAbout')}
        </p>
      ) : null}

      <div className="vk-row vk-filters">
        <SearchField value={view.search} label={t('collections.searchGames')} onPause={search} />
        <select
          value={view.result}
          onChange={(e) => setView({ result: e.target.value, page: 1 })}
          aria-label={t('collections.col.result')}
        >
          <option value="">{t('collections.anyResult')}</option>
          {RESULTS.map((r) => (
            <option key={r} value={r}>
              {r}
            </option>
          ))}
        </select>
        <select
          value={view.gameType}
          onChange={(e) => setView({ gameType: e.target.value, page: 1 })}
          aria-label={t('collections.speed')}
        >
          <option value="">{t('collections.anySpeed')}</option>
          {SPEEDS.map((s) => (
            <option key={s} value={s}>
              {t(`collections.speeds.${s}`)}
            </option>
          ))}
        </select>
        <select
          value={view.deleted}
          onChange={(e) => setView({ deleted: e.target.value as DeletedFilter, page: 1 })}
          aria-label={t('collections.deletedFilter')}
          title={t('collections.deletedHint')}
          data-testid="deleted-filter"
        >
          <option value="hide">{t('collections.deleted.hide')}</option>
          <option value="only">{t('collections.deleted.only')}</option>
          <option value="all">{t('collections.deleted.all')}</option>
        </select>
        <button
          type="button"
          className="vk-link"
          onClick={() => setView({ advancedOpen: !view.advancedOpen })}
        >
          {t('collections.advanced')}
        </button>
        <button type="button" className="vk-link" onClick={() => setView(clearedFilters(view))}>
          {t('collections.clearFilters')}
        </button>
        <details className="vk-columns-chooser">
          <summary>{t('collections.columns')}</summary>
          {OPTIONAL_COLUMNS.map((c) => (
            <label key={c} className="vk-check">
              <input
                type="checkbox"
                checked={!hidden.has(c)}
                onChange={(e) => {
                  const next = new Set(hidden);
                  if (e.target.checked) next.delete(c);
                  else next.add(c);
                  writeHiddenColumns(next);
                  setHidden(next);
                }}
              />
              {t(`collections.col.${c}`)}
            </label>
          ))}
        </details>
      </div>
      {view.advancedOpen ? (
        <div className="vk-row vk-filters">
          <input
            value={view.eco}
            placeholder="ECO"
            aria-label="ECO"
            onChange={(e) => setView({ eco: e.target.value, page: 1 })}
          />
          <input
            type="number"
            min={0}
            value={view.minElo}
            placeholder={t('collections.minElo')}
            aria-label={t('collections.minElo')}
            onChange={(e) => setView({ minElo: e.target.value, page: 1 })}
          />
          {moveTags.length ? (
            <select
              value={view.tagId}
              onChange={(e) => setView({ tagId: e.target.value, page: 1 })}
              aria-label={t('collections.col.tags')}
            >
              <option value="">{t('collections.anyTag')}</option>
              {moveTags.map((tag) => (
                <option key={tag.id} value={String(tag.id)}>
                  {tag.name}
                </option>
              ))}
            </select>
          ) : null}
          <select
            value={view.repId}
            onChange={(e) => setView({ repId: e.target.value, page: 1 })}
            aria-label={t('collections.repMatch')}
          >
            <option value="">{t('collections.repMatch')}</option>
            {allCollections
              .filter((c) => c.isRepertoireWhite || c.isRepertoireBlack)
              .map((c) => (
                <option key={c.id} value={c.id}>
                  {c.name}
                </option>
              ))}
          </select>
          <input
            value={view.fen}
            placeholder={t('collections.position')}
            aria-label={t('collections.position')}
            onChange={(e) => setView({ fen: e.target.value, page: 1 })}
          />
          {repertoire ? (
            <>
              <label className="vk-check">
                <input
                  type="checkbox"
                  checked={view.analysis}
                  onChange={(e) => setView({ analysis: e.target.checked, page: 1 })}
                />
                {t('collections.analyses')}
              </label>
              <label className="vk-check">
                <input
                  type="checkbox"
                  checked={view.model}
                  onChange={(e) => setView({ model: e.target.checked, page: 1 })}
                />
                {t('collections.modelSwitch')}
              </label>
            </>
          ) : null}
        </div>
      ) : null}

      {selection.ids.size > 0 && editor ? (
        <div className="vk-row vk-selection-bar" data-testid="selection-bar">
          <strong>{t('collections.selectedCount', { count: selection.ids.size })}</strong>
          <button
            type="button"
            onClick={() => setOpen({ kind: 'move', games: selectedGames })}
            data-testid="bulk-move"
          >
            {t('collections.move')}
          </button>
          <button
            type="button"
            onClick={() => setOpen({ kind: 'copy', games: selectedGames })}
            data-testid="bulk-copy"
          >
            {t('collections.copy')}
          </button>
          <button type="button" onClick={() => setOpen({ kind: 'tournament', games: selectedGames })}>
            {t('collections.editTournament')}
          </button>
          <button
            type="button"
            onClick={() => setOpen({ kind: 'selectionTree', games: selectedGames })}
            data-testid="bulk-tree"
          >
            {t('collections.treeView')}
          </button>
          {selectedGames.length === 2 ? (
            <button
              type="button"
              onClick={() => setOpen({ kind: 'merge', games: [selectedGames[0]!, selectedGames[1]!] })}
            >
              {t('collections.mergeTitle')}
            </button>
          ) : null}
          <button
            type="button"
            onClick={() => void exportGames(collection, selectedGames)}
            data-testid="bulk-export"
          >
            {t('collections.exportPgn')}
          </button>
          <button
            type="button"
            onClick={() =>
              void exportGames(collection, selectedGames, {
                white: t('collections.clockLetterWhite'),
                black: t('collections.clockLetterBlack'),
              })
            }
          >
            {t('collections.exportClockText')}
          </button>
          <button
            type="button"
            className="vk-danger"
            onClick={() => setOpen({ kind: 'delete', games: selectedGames })}
            data-testid="bulk-delete"
          >
            {t('collections.delete')}
          </button>
          <button type="button" className="vk-link" onClick={clearSelection}>
            {t('collections.clearSelection')}
          </button>
        </div>
      ) : null}

      {listError ? (
        <p className="vk-error" role="alert">
          {errorText(listError)}
        </p>
      ) : null}
      {list && !games.length ? (
        <p className="vk-muted" data-testid="no-games">
          {t('collections.noGames')}
        </p>
      ) : null}
      {games.length ? (
        <GameTable
          games={games}
          columns={columns}
          sort={sort}
          onSort={(field) => setView({ ...toggleSort(sort, field), userSorted: true, page: 1 })}
          editor={editor}
          selection={selection}
          onSelection={select}
          selectionMode={selectionMode}
          onSelectionMode={setTouchSelecting}
          onOpen={(g) => navigate(`/games/${g.id}`)}
          onRestore={restore}
          rowMenu={rowMenu}
          historyCollection={collection.historyYear != null}
          linkedModelId={list?.linkedModelId}
        />
      ) : null}

      <nav
        className="vk-row vk-pager"
        aria-label={t('collections.pages')}
        data-busy={isFetching ? 'true' : undefined}
      >
        <button
          type="button"
          disabled={view.page <= 1}
          onClick={() => setView({ page: view.page - 1 })}
          data-testid="page-prev"
        >
          {t('collections.prev')}
        </button>
        <span data-testid="page-info">{t('collections.pageOf', { page, pages: list?.pages ?? 1 })}</span>
        <button
          type="button"
          disabled={!list || page >= list.pages}
          onClick={() => setView({ page: page + 1 })}
          data-testid="page-next"
        >
          {t('collections.next')}
        </button>
        <select
          value={view.limit}
          aria-label={t('collections.pageSize')}
          data-testid="page-size"
          onChange={(e) => setView({ limit: Number(e.target.value), page: 1 })}
        >
          {PAGE_SIZES.map((n) => (
            <option key={n} value={n}>
              {t('collections.perPage', { count: n })}
            </option>
          ))}
        </select>
      </nav>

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
      {open?.kind === 'edit' ? <EditCollectionDialog collection={collection} onClose={close} /> : null}
      {open?.kind === 'deleteCollection' ? (
        <DeleteCollectionDialog collection={collection} onClose={close} />
      ) : null}
    </section>
  );
}

// The search words as typed: the field alone redraws at each key, and the list is asked again
// once typing pauses.
const SearchField = memo(function SearchField({
  value,
  label,
  onPause,
}: {
  value: string;
  label: string;
  onPause: (text: string) => void;
}) {
  const [text, setText] = useState(value);
  const asked = useRef(value);
  // A search changed elsewhere (the stored view) shows in the field.
  useEffect(() => {
    if (value === asked.current) return;
    asked.current = value;
    setText(value);
  }, [value]);
  useEffect(() => {
    if (text === asked.current) return;
    const timer = setTimeout(() => {
      asked.current = text;
      onPause(text);
    }, SEARCH_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [text, onPause]);
  return (
    <input
      type="search"
      value={text}
      placeholder={label}
      aria-label={label}
      data-testid="games-search"
      onChange={(e) => setText(e.target.value)}
    />
  );
});
