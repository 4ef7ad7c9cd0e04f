// The collections list: the user's collections (and the shared archive) by zone, type, tag and
// text, in cards, compact rows or a grid, with each collection's menu and drag-to-transfer. On the
// desktop each collection shows where it lives (here, in the cloud, or both), and the cloud-only ones
// are listed too, ready to download.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useMemo, useState } from 'react';
import { Link, useNavigate } from 'react-router-dom';
import { collectionsApi, type Collection, type CollectionTag } from '../../core/api/collections';
import { isLocalBackendReady } from '../../core/bases';
import { isDesktop } from '../../core/platform';
import { isCloudItem, joinWithCloud, keepsCopyHere, type ListedCollection } from '../../core/sync/states';
import { syncAvailable } from '../../core/sync/sync';
import { collectionTagsApi } from '../../core/api/tags';
import { currentLanguage, formatDateTime, useT } from '../../core/i18n';
import { canOpenInNewTab, shareableLink } from '../../core/links';
import { notify } from '../../core/notices';
import { dropCollectionOffline, keepCollectionOffline } from '../../core/offline';
import { useOfflineStatus } from '../../core/offline/useOfflineStatus';
import { usePrefs } from '../../core/PrefsProvider';
import { errorText } from '../../kit/errorText';
import { usePageTitle } from '../../kit/pageTitle';
import { PastePgnDialog } from '../import/PastePgnDialog';
import { clearPlayerFilters } from '../reference/playerFilter';
import {
  CollectionTagsDialog,
  DeleteCollectionDialog,
  EditCollectionDialog,
  NewCollectionDialog,
  TransferDialog,
} from './CollectionDialogs';
import { exportCollection } from './exportPgn';
import { MenuButton } from '../../kit/Menu';
import {
  collectionKeys,
  orvelEntry,
  refreshCollections,
  useCloudCollectionIds,
  useCloudList,
  useCollections,
  useOrvelCollection,
} from './queries';
import {
  collectionKinds,
  isTrainable,
  mayBeInLibrary,
  TYPE_FILTERS,
  visibleCollections,
  type HomeFilters,
} from './rules';
import { importSampleCollection } from './sampleCollection';
import {
  DownloadDialog,
  ForgetDialog,
  cloudListFailure,
  STATE_TEXT,
  SyncLogPanel,
  UnlinkDialog,
  useRunningSyncIds,
  useSyncNow,
} from './SyncDialogs';
import {
  readHomeFilters,
  chosenViewMode,
  readViewMode,
  writeHomeFilters,
  viewModePreference,
  writeViewMode,
  type CollectionsView,
} from './viewState';
import './collections.css';

const NARROW = '(max-width: 640px)';

function useNarrow(): boolean {
  const [narrow, setNarrow] = useState(() => globalThis.matchMedia?.(NARROW).matches ?? false);
  useEffect(() => {
    const q = globalThis.matchMedia?.(NARROW);
    if (!q) return;
    const change = () => setNarrow(q.matches);
    q.addEventListener('change', change);
    return () => q.removeEventListener('change', change);
  }, []);
  return narrow;
}

type Open =
  | { kind: 'new' }
  | { kind: 'paste' }
  | { kind: 'syncLog' }
  | { kind: 'edit' | 'delete' | 'tags' | 'download' | 'forget' | 'unlink'; collection: ListedCollection }
  | { kind: 'transfer'; source: Collection; target: Collection };

export function CollectionsHome() {
  const t = useT();
  const navigate = useNavigate();
  const { prefs, setPrefs } = usePrefs();
  usePageTitle(t('collections.title'));
  useEffect(clearPlayerFilters, []);
  const { data, error, isLoading } = useCollections();
  const { data: orvel } = useOrvelCollection();
  const { data: tags = [] } = useQuery({
    queryKey: collectionKeys.tags,
    queryFn: async () => ((await collectionTagsApi.list()) as CollectionTag[]) ?? [],
  });
  const [filters, setFiltersState] = useState<HomeFilters>(readHomeFilters);
  const setFilters = (f: Partial<HomeFilters>) =>
    setFiltersState((old) => {
      const next = { ...old, ...f };
      writeHomeFilters(next);
      return next;
    });
  const narrow = useNarrow();
  const offered: CollectionsView[] = prefs.collectionViews.includes('cards')
    ? prefs.collectionViews.includes('compact')
      ? ['cards', 'compact', 'grid']
      : ['cards', 'grid']
    : ['compact'];
  const [viewOnDevice, setViewOnDevice] = useState(readViewMode);
  const chosenView = chosenViewMode(viewOnDevice, prefs.collectionViewMode);
  const view: CollectionsView = narrow ? 'cards' : offered.includes(chosenView) ? chosenView : offered[0]!;
  const [open, setOpen] = useState<Open | null>(null);
  const [sampleBusy, setSampleBusy] = useState(false);
  const firstRun = !!data && data.length === 0;
  const openSample = async () => {
    setSampleBusy(true);
    try {
      navigate(`/collections/${await importSampleCollection(t('home.sampleName'))}`);
    } catch (e) {
      notify.error(errorText(e));
    } finally {
      setSampleBusy(false);
    }
  };
  const [dragged, setDragged] = useState<Collection | null>(null);
  // States show on the desktop with its local server; the cloud list needs a cloud session too.
  const showStates = isDesktop() && isLocalBackendReady();
  const available = syncAvailable();
  const cloudList = useCloudList(available);
  const running = useRunningSyncIds();
  const syncNow = useSyncNow();

  const all = useMemo<ListedCollection[]>(
    () => [
      ...joinWithCloud(data ?? [], cloudList.data, available),
      ...(orvel?.available ? [orvelEntry(orvel.gameCount)] : []),
    ],
    [data, orvel, cloudList.data, available],
  );
  const shown = useMemo(() => visibleCollections(all, filters, currentLanguage()), [all, filters]);
  const ownIds = useMemo(() => (data ?? []).map((c) => c.id), [data]);
  const cloudIds = useCloudCollectionIds(ownIds).data ?? {};

  const change = async (action: () => Promise<unknown>, id: string) => {
    try {
      await action();
      refreshCollections(id);
    } catch (e) {
      notify.error(errorText(e));
    }
  };

  const cloudMenu = (c: ListedCollection) => [
    {
      label: t('collections.downloadMenu'),
      testId: 'collection-download',
      onClick: () => setOpen({ kind: 'download', collection: c }),
    },
    !!c.cloud?.id && {
      label: t('collections.workOnline'),
      onClick: () => navigate(`/collections/online:${c.cloud!.id}`),
    },
  ];

  // Kept in this browser for work without a connection (not on the desktop, whose server is local).
  const offline = useOfflineStatus();
  const offlineItems = (c: ListedCollection) => {
    if (!offline.available || isDesktop() || c.id === 'orvel') return [];
    const name = c.shortName || c.name;
    const busy = offline.downloading !== null;
    if (!offline.collections.some((e) => e.id === c.id))
      return [
        {
          label: t('offline.makeAvailable'),
          testId: 'collection-offline',
          disabled: busy,
          onClick: () => void keepCollectionOffline(c.id, name),
        },
      ];
    return [
      {
        label: t('offline.refresh'),
        testId: 'collection-offline-refresh',
        disabled: busy,
        onClick: () => void keepCollectionOffline(c.id, name),
      },
      {
        label: t('offline.remove'),
        testId: 'collection-offline-remove',
        onClick: () => void dropCollectionOffline(c.id, name),
      },
    ];
  };

  const menu = (c: ListedCollection) => {
    if (isCloudItem(c.id)) return cloudMenu(c);
    const editor = c.role === 'editor' || c.role === 'admin';
    const own = c.id !== 'orvel';
    const synced = available && c.syncState === 'synced';
    const cloudId = cloudIds[c.id];
    const link = shareableLink(`/collections/${c.id}`, cloudId && `/collections/${cloudId}`);
    return [
      { label: t('collections.open'), onClick: () => navigate(`/collections/${c.id}`) },
      canOpenInNewTab() && {
        label: t('collections.openNewTab'),
        onClick: () => window.open(`/collections/${c.id}`, '_blank', 'noopener'),
      },
      !!link && {
        label: t('collections.copyLink'),
        onClick: () =>
          navigator.clipboard
            .writeText(link)
            .then(() => notify.success(t('collections.linkCopied')))
            .catch(() => notify.error(t('collections.copyFailed'))),
      },
      own && {
        label: c.isStarred ? t('collections.unstar') : t('collections.star'),
        onClick: () => change(() => collectionsApi.update(c.id, { isStarred: !c.isStarred }), c.id),
      },
      own && {
        label: c.isTrainingEnabled ? t('collections.trainingOff') : t('collections.trainingOn'),
        disabled: !isTrainable(c) || !editor,
        hint: isTrainable(c) ? undefined : t('collections.notTrainable'),
        onClick: () =>
          change(() => collectionsApi.update(c.id, { isTrainingEnabled: !c.isTrainingEnabled }), c.id),
      },
      own &&
        mayBeInLibrary(c) && {
          label: c.isActive === false ? t('collections.activate') : t('collections.toLibrary'),
          hint: c.isActive === false ? t('collections.activateHint') : t('collections.toLibraryHint'),
          testId: 'collection-zone',
          onClick: () => change(() => collectionsApi.setActive(c.id, c.isActive === false), c.id),
        },
      own && { label: t('collections.editMenu'), onClick: () => setOpen({ kind: 'edit', collection: c }) },
      own && { label: t('collections.tagsMenu'), onClick: () => setOpen({ kind: 'tags', collection: c }) },
      own && { label: t('collections.exportPgn'), onClick: () => void exportCollection(c) },
      ...offlineItems(c),
      synced && {
        label: t('collections.syncRefresh'),
        testId: 'collection-sync-refresh',
        onClick: () => void syncNow(c, c.isActive !== false),
      },
      own &&
        available &&
        c.syncState === 'offline' &&
        c.role === 'admin' && {
          label: t('collections.syncUpload'),
          testId: 'collection-upload',
          onClick: () => void syncNow(c, true),
        },
      synced && {
        label: t('collections.forgetOffline'),
        testId: 'collection-forget',
        onClick: () => setOpen({ kind: 'forget', collection: c }),
      },
      synced &&
        keepsCopyHere(c) && {
          label: t('cloudCol.unlink'),
          testId: 'collection-unlink',
          onClick: () => setOpen({ kind: 'unlink', collection: c }),
        },
      own &&
        keepsCopyHere(c) && {
          label: t('collections.delete'),
          testId: 'collection-delete',
          onClick: () => setOpen({ kind: 'delete', collection: c }),
        },
    ];
  };

  return (
    <section className="vk-page vk-collections" data-testid="collections-home">
      <header className="vk-row vk-page-head">
        <h1>{t('collections.title')}</h1>
        <span className="vk-spacer" />
        {showStates ? (
          <button type="button" onClick={() => setOpen({ kind: 'syncLog' })} data-testid="sync-log-open">
            {t('syncLog.open')}
          </button>
        ) : null}
        <button type="button" onClick={() => setOpen({ kind: 'paste' })} data-testid="paste-pgn">
          {t('collections.pastePgn')}
        </button>
        <button
          type="button"
          className="vk-primary"
          onClick={() => setOpen({ kind: 'new' })}
          data-testid="new-collection-button"
        >
          {t('collections.new')}
        </button>
      </header>
      <div className="vk-row vk-filters">
        <input
          type="search"
          value={filters.search}
          placeholder={t('collections.searchPlaceholder')}
          aria-label={t('collections.searchPlaceholder')}
          onChange={(e) => setFilters({ search: e.target.value })}
          data-testid="collections-search"
        />
        <select
          value={filters.type}
          aria-label={t('collections.typeFilter')}
          onChange={(e) => setFilters({ type: e.target.value as HomeFilters['type'] })}
        >
          {TYPE_FILTERS.map((k) => (
            <option key={k} value={k}>
              {t(`collections.type.${k}`)}
            </option>
          ))}
        </select>
        {tags.length ? (
          <select
            value={filters.tagId ?? ''}
            aria-label={t('collections.tagFilter')}
            onChange={(e) => setFilters({ tagId: e.target.value || null })}
          >
            <option value="">{t('collections.allTags')}</option>
            {tags.map((tag) => (
              <option key={tag.id} value={String(tag.id)}>
                {tag.name}
              </option>
            ))}
          </select>
        ) : null}
        <label className="vk-check">
          <input
            type="checkbox"
            checked={filters.zones.active}
            onChange={(e) => setFilters({ zones: { ...filters.zones, active: e.target.checked } })}
          />
          {t('collections.zoneActive')}
        </label>
        <label className="vk-check">
          <input
            type="checkbox"
            checked={filters.zones.library}
            data-testid="show-library"
            onChange={(e) => setFilters({ zones: { ...filters.zones, library: e.target.checked } })}
          />
          {t('collections.zoneLibrary')}
        </label>
        {!narrow && offered.length > 1 ? (
          <div className="vk-segmented" role="group" aria-label={t('collections.view')}>
            {offered.map((v) => (
              <button
                key={v}
                type="button"
                aria-pressed={view === v}
                onClick={() => {
                  setViewOnDevice(v);
                  writeViewMode(v);
                  setPrefs({ collectionViewMode: viewModePreference(v) });
                }}
              >
                {t(`collections.view_${v}`)}
              </button>
            ))}
          </div>
        ) : null}
      </div>
      {error ? (
        <p className="vk-error" role="alert">
          {t('collections.error')}: {errorText(error)}
        </p>
      ) : null}
      {available && cloudList.error ? (
        <p className="vk-warning" role="status" data-testid="cloud-list-failed">
          {t(cloudListFailure(cloudList.error))}{' '}
          <button type="button" className="vk-link" onClick={() => void cloudList.refetch()}>
            {t('collections.cloudRetry')}
          </button>
        </p>
      ) : null}
      {isLoading ? <p className="vk-muted">{t('common.loading')}</p> : null}
      {firstRun ? (
        <section className="vk-first-run" data-testid="first-run" aria-labelledby="first-run-title">
          <h2 id="first-run-title">{t('home.firstRunTitle')}</h2>
          <p className="vk-muted">{t('home.firstRunIntro')}</p>
          <div className="vk-first-run-choices">
            <button type="button" className="vk-primary" onClick={() => setOpen({ kind: 'new' })}>
              {t('home.importFile')}
            </button>
            <button type="button" onClick={() => setOpen({ kind: 'paste' })}>
              {t('home.pastePgn')}
            </button>
            <button
              type="button"
              disabled={sampleBusy}
              onClick={() => void openSample()}
              data-testid="open-sample"
            >
              {t('home.openSample')}
            </button>
          </div>
          <p className="vk-muted">{t('home.sampleAbout')}</p>
        </section>
      ) : data && !shown.length ? (
        <p className="vk-muted">{t('collections.none')}</p>
      ) : null}
      <ul className={`vk-collection-list vk-view-${view}`} data-testid="collection-list">
        {shown.map((c) => (
          <li
            key={c.id}
            className="vk-collection-item"
            data-testid="collection-item"
            data-id={c.id}
            data-sync-state={showStates ? c.syncState : undefined}
            draggable={c.id !== 'orvel' && !isCloudItem(c.id)}
            onDragStart={(e) => {
              setDragged(c);
              e.dataTransfer.effectAllowed = 'copyMove';
              e.dataTransfer.setData('text/plain', c.name);
            }}
            onDragEnd={() => setDragged(null)}
            onDragOver={(e) => {
              if (
                dragged &&
                dragged.id !== c.id &&
                !isCloudItem(c.id) &&
                (c.role === 'editor' || c.role === 'admin')
              )
                e.preventDefault();
            }}
            onDrop={(e) => {
              e.preventDefault();
              if (dragged && dragged.id !== c.id && !isCloudItem(c.id))
                setOpen({ kind: 'transfer', source: dragged, target: c });
              setDragged(null);
            }}
          >
            <div className="vk-collection-main">
              {isCloudItem(c.id) ? (
                <button
                  type="button"
                  className="vk-link vk-collection-name"
                  onClick={() => setOpen({ kind: 'download', collection: c })}
                >
                  {c.name}
                </button>
              ) : (
                <Link to={`/collections/${c.id}`} className="vk-collection-name">
                  {c.isStarred ? <span aria-label={t('collections.starred')}>★ </span> : null}
                  {c.name}
                </Link>
              )}
              {showStates && c.syncState ? (
                <span className={`vk-sync-state vk-sync-${c.syncState}`} data-testid="sync-state">
                  {c.syncId && running.has(c.syncId) ? t('sync.running') : t(STATE_TEXT[c.syncState])}
                </span>
              ) : null}
              {view !== 'compact' && (c.description || c.historyYear != null) ? (
                <p className="vk-muted">{c.description || t('collections.historyAbout')}</p>
              ) : null}
              <span className="vk-muted">{t('collections.games', { count: c.gameCount ?? 0 })}</span>
              {c.historyYear != null ? (
                <span className="vk-kind">{t('collections.kindHistory')}</span>
              ) : (
                collectionKinds(c).map((k) => (
                  <span key={k} className="vk-kind">
                    {t(`collections.type.${k}`)}
                  </span>
                ))
              )}
              {c.updatedAt ? (
                <span className="vk-muted" data-testid="collection-changed">
                  {t('collections.changedOn', { date: formatDateTime(new Date(c.updatedAt)) })}
                </span>
              ) : null}
              {view !== 'compact' && c.createdAt ? (
                <span className="vk-muted">
                  {t('collections.createdOn', { date: formatDateTime(new Date(c.createdAt)) })}
                </span>
              ) : null}
              {c.tags?.map((tag) => (
                <span key={tag.id} className="vk-tag" style={{ background: tag.color }}>
                  {tag.name}
                </span>
              ))}
            </div>
            <MenuButton label="⋯" testId="collection-menu" items={menu(c)} className="vk-icon-button" />
          </li>
        ))}
      </ul>
      {open?.kind === 'new' ? <NewCollectionDialog onClose={() => setOpen(null)} /> : null}
      {open?.kind === 'paste' ? <PastePgnDialog onClose={() => setOpen(null)} /> : null}
      {open?.kind === 'edit' ? (
        <EditCollectionDialog collection={open.collection} onClose={() => setOpen(null)} />
      ) : null}
      {open?.kind === 'delete' ? (
        <DeleteCollectionDialog collection={open.collection} onClose={() => setOpen(null)} />
      ) : null}
      {open?.kind === 'tags' ? (
        <CollectionTagsDialog collection={open.collection} onClose={() => setOpen(null)} />
      ) : null}
      {open?.kind === 'download' && open.collection.cloud ? (
        <DownloadDialog entry={open.collection.cloud} onClose={() => setOpen(null)} />
      ) : null}
      {open?.kind === 'forget' ? (
        <ForgetDialog collection={open.collection} onClose={() => setOpen(null)} />
      ) : null}
      {open?.kind === 'unlink' ? (
        <UnlinkDialog collection={open.collection} onClose={() => setOpen(null)} />
      ) : null}
      {open?.kind === 'syncLog' ? <SyncLogPanel onClose={() => setOpen(null)} /> : null}
      {open?.kind === 'transfer' ? (
        <TransferDialog source={open.source} target={open.target} onClose={() => setOpen(null)} />
      ) : null}
    </section>
  );
}
