// The Tools menu's dialogs: duplicates, ECO, players, stored order, splits, search index, sharing,
// and a new game.
import { useQuery } from '@tanstack/react-query';
import { useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router-dom';
import { collectionsApi, type Collection } from '../../core/api/collections';
import { START_FEN, validateFen } from '../../core/chess';
import { useChessCore } from '../../core/chess/useChessCore';
import { currentLanguage, useT } from '../../core/i18n';
import { useDialogAction } from './CollectionDialogs';
import { Dialog } from '../../kit/Dialog';
import { ReportUserDialog } from '../../kit/ReportUserDialog';
import { useAuth } from '../../core/AuthProvider';
import { isLocalBackendReady } from '../../core/bases';
import { refreshCollections, refreshGames, useCollections } from './queries';
import { STORED_SORT_FIELDS } from './rules';
import { queryKeys } from '../../core/queries';

// A tool that runs once and reports: its options, a run button, then the result lines.
function ToolRunDialog({
  title,
  intro,
  children,
  run: action,
  runLabel,
  onClose,
  testId,
}: {
  title: string;
  intro?: ReactNode;
  children?: ReactNode;
  run: () => Promise<string[]>;
  runLabel: string;
  onClose: () => void;
  testId: string;
}) {
  const [result, setResult] = useState<string[] | null>(null);
  const { busy, error, run } = useDialogAction();
  return (
    <Dialog
      title={title}
      testId={testId}
      error={error}
      dismiss="close"
      busy={busy}
      onClose={onClose}
      actions={
        result ? null : (
          <button
            type="button"
            className="vk-primary"
            disabled={busy}
            data-testid="tool-run"
            onClick={() => run(async () => setResult(await action()))}
          >
            {runLabel}
          </button>
        )
      }
    >
      {intro ? <p>{intro}</p> : null}
      {result ? null : children}
      {result ? (
        <div data-testid="tool-result">
          {result.map((line, i) => (
            <p key={i}>{line}</p>
          ))}
        </div>
      ) : null}
    </Dialog>
  );
}

interface PairGame {
  white?: string;
  black?: string;
  moveCount?: number;
  event?: string;
  gameDate?: string;
}
interface Pair {
  keep: PairGame;
  remove: PairGame;
}
interface DryRun {
  pairs?: Pair[];
  sample?: Pair[];
  duplicates?: number;
}
interface Applied {
  removed?: number;
  refreshing?: boolean;
}

type DupMode = 'within' | 'cross' | 'against';

export function DuplicatesDialog({ source, onClose }: { source: Collection; onClose: () => void }) {
  const t = useT();
  const { data: all = [] } = useCollections();
  const others = all
    .filter((c) => c.id !== source.id)
    .sort((a, b) => a.name.localeCompare(b.name, currentLanguage()));
  const [mode, setMode] = useState<DupMode>('within');
  const [otherId, setOtherId] = useState('');
  const [dry, setDry] = useState<DryRun | null>(null);
  const [applied, setApplied] = useState<Applied | null>(null);
  const { busy, error, run } = useDialogAction();
  const call = (apply: boolean) =>
    mode === 'within'
      ? collectionsApi.checkDuplicates(source.id, apply)
      : mode === 'cross'
        ? collectionsApi.dedupeCrossSource(source.id, apply)
        : collectionsApi.dedupeAgainst(source.id, otherId, apply);
  const pairs = dry?.pairs ?? dry?.sample ?? [];
  const count = dry?.duplicates ?? pairs.length;
  const describe = (g: PairGame) =>
    [`${g.white ?? '?'} – ${g.black ?? '?'}`, t('collections.movesCount', { count: g.moveCount ?? 0 })]
      .concat(mode === 'within' ? [] : [g.event ?? '', g.gameDate ?? ''])
      .filter(Boolean)
      .join(' · ');
  return (
    <Dialog
      title={t('collections.dupTitle')}
      wide
      testId="duplicates-dialog"
      error={error}
      dismiss="close"
      busy={busy}
      onClose={onClose}
      actions={
        <>
          {!dry && !applied ? (
            <button
              type="button"
              className="vk-primary"
              disabled={busy || (mode === 'against' && !otherId)}
              data-testid="dup-check"
              onClick={() => run(async () => setDry(((await call(false)) as DryRun) ?? {}))}
            >
              {t('collections.dupCheck')}
            </button>
          ) : null}
          {dry && !applied && count > 0 ? (
            <button
              type="button"
              className="vk-primary vk-danger"
              disabled={busy}
              data-testid="dup-apply"
              onClick={() =>
                run(async () => {
                  setApplied(((await call(true)) as Applied) ?? {});
                  refreshGames(source.id);
                })
              }
            >
              {t('collections.dupRemove', { count })}
            </button>
          ) : null}
        </>
      }
    >
      {!dry && !applied ? (
        <div className="vk-form">
          {(['within', 'cross', 'against'] as const).map((m) => (
            <label key={m} className="vk-check">
              <input
                type="radio"
                checked={mode === m}
                onChange={() => setMode(m)}
                data-testid={`dup-mode-${m}`}
              />
              <span>
                {t(`collections.dupMode.${m}`)}
                <span className="vk-hint"> — {t(`collections.dupModeHint.${m}`)}</span>
              </span>
            </label>
          ))}
          {mode === 'against' ? (
            <select
              value={otherId}
              onChange={(e) => setOtherId(e.target.value)}
              aria-label={t('collections.dupMode.against')}
            >
              <option value="" />
              {others.map((c) => (
                <option key={c.id} value={c.id}>
                  {c.name}
                </option>
              ))}
            </select>
          ) : null}
        </div>
      ) : null}
      {dry && !applied ? (
        <>
          <p data-testid="dup-found">
            {t('collections.dupFound', { count })}
            {pairs.length < count ? ` (${t('collections.dupShowing', { count: pairs.length })})` : ''}
          </p>
          <ul className="vk-pairs">
            {pairs.map((p, i) => (
              <li key={i}>
                <div>
                  <strong>{t('collections.dupKeep')}</strong> {describe(p.keep)}
                </div>
                <div>
                  <strong>{t('collections.dupRemoveOne')}</strong> {describe(p.remove)}
                </div>
              </li>
            ))}
          </ul>
        </>
      ) : null}
      {applied ? (
        <div data-testid="dup-applied">
          <p>{t('collections.dupRemoved', { count: applied.removed ?? 0 })}</p>
          {applied.refreshing ? <p className="vk-muted">{t('collections.dupRefreshing')}</p> : null}
        </div>
      ) : null}
    </Dialog>
  );
}

type Counts = { updated?: number; total?: number; notFound?: number };

export function EcoDialog({ source, onClose }: { source: Collection; onClose: () => void }) {
  const t = useT();
  const [overwrite, setOverwrite] = useState(false);
  return (
    <ToolRunDialog
      title={t('collections.ecoTitle')}
      testId="eco-dialog"
      runLabel={t('collections.run')}
      onClose={onClose}
      run={async () => {
        const a = ((await collectionsApi.computeEco(source.id, overwrite)) as Counts) ?? {};
        refreshGames(source.id);
        return [t('collections.updatedOf', { updated: a.updated ?? 0, total: a.total ?? 0 })];
      }}
    >
      <label className="vk-check">
        <input type="checkbox" checked={overwrite} onChange={(e) => setOverwrite(e.target.checked)} />
        {t('collections.ecoOverwrite')}
      </label>
    </ToolRunDialog>
  );
}

export function NormalizePlayersDialog({ source, onClose }: { source: Collection; onClose: () => void }) {
  const t = useT();
  return (
    <ToolRunDialog
      title={t('collections.normalizeTitle')}
      intro={t('collections.normalizeIntro')}
      testId="normalize-dialog"
      runLabel={t('collections.run')}
      onClose={onClose}
      run={async () => {
        const a = ((await collectionsApi.normalizePlayers(source.id)) as Counts) ?? {};
        refreshGames(source.id);
        const lines = [t('collections.updatedOf', { updated: a.updated ?? 0, total: a.total ?? 0 })];
        if (a.notFound) lines.push(t('collections.fideNotFound', { count: a.notFound }));
        return lines;
      }}
    />
  );
}

export function SplitDialog({
  source,
  kind,
  onClose,
}: {
  source: Collection;
  kind: 'event' | 'annotations';
  onClose: () => void;
}) {
  const t = useT();
  return (
    <ToolRunDialog
      title={t(kind === 'event' ? 'collections.splitEvent' : 'collections.splitAnnotations')}
      intro={t(kind === 'event' ? 'collections.splitEventIntro' : 'collections.splitAnnotationsIntro', {
        name: `${source.name} · Anàlisis`,
      })}
      testId="split-dialog"
      runLabel={t('collections.run')}
      onClose={onClose}
      run={async () => {
        const answer = ((await (kind === 'event'
          ? collectionsApi.splitByEvent(source.id)
          : collectionsApi.splitAnnotations(source.id))) ?? {}) as { collections?: number; games?: number };
        refreshCollections(source.id);
        refreshCollections();
        const counts = t('collections.splitCounts', {
          collections: answer.collections ?? 0,
          games: answer.games ?? 0,
        });
        return [t('collections.operationDone'), counts];
      }}
    />
  );
}

export function RebuildIndexDialog({ source, onClose }: { source: Collection; onClose: () => void }) {
  const t = useT();
  return (
    <ToolRunDialog
      title={t('collections.rebuildTitle')}
      testId="rebuild-dialog"
      runLabel={t('collections.run')}
      onClose={onClose}
      run={async () => {
        const a =
          ((await collectionsApi.duckRebuild(source.id)) as { games?: number; disabled?: boolean }) ?? {};
        return [
          typeof a.games === 'number' && !a.disabled
            ? t('collections.rebuildDone', { games: a.games })
            : t('collections.rebuildDisabled'),
        ];
      }}
    />
  );
}

export function SortDialog({ source, onClose }: { source: Collection; onClose: () => void }) {
  const t = useT();
  const [sortBy, setSortBy] = useState<string>(source.sortBy ?? 'gameDate');
  const [sortDir, setSortDir] = useState<'asc' | 'desc'>(source.sortDir ?? 'desc');
  const { busy, error, run } = useDialogAction();
  const save = (field: string | null) =>
    run(async () => {
      await collectionsApi.setSort(source.id, field, sortDir);
      refreshGames(source.id);
      onClose();
    });
  return (
    <Dialog
      title={t('collections.sortTitle')}
      testId="sort-dialog"
      error={error}
      onClose={onClose}
      actions={
        <>
          <button type="button" onClick={() => save(null)} disabled={busy}>
            {t('collections.sortClear')}
          </button>
          <button type="button" onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button type="button" className="vk-primary" onClick={() => save(sortBy)} disabled={busy}>
            {t('collections.save')}
          </button>
        </>
      }
    >
      <div className="vk-form">
        <label>
          {t('collections.sortField')}
          <select value={sortBy} onChange={(e) => setSortBy(e.target.value)}>
            {STORED_SORT_FIELDS.map((f) => (
              <option key={f} value={f}>
                {t(`collections.sortBy.${f}`)}
              </option>
            ))}
          </select>
        </label>
        <label>
          {t('collections.sortDir')}
          <select value={sortDir} onChange={(e) => setSortDir(e.target.value as 'asc' | 'desc')}>
            <option value="asc">{t('collections.asc')}</option>
            <option value="desc">{t('collections.desc')}</option>
          </select>
        </label>
        <p className="vk-hint">{t('collections.sortHint')}</p>
      </div>
    </Dialog>
  );
}

interface AccessRow {
  userId: string;
  username: string;
  role: 'reader' | 'editor' | 'admin';
  isOwner?: boolean;
}

export function ShareDialog({ source, onClose }: { source: Collection; onClose: () => void }) {
  const t = useT();
  const { data = [], refetch } = useQuery({
    queryKey: queryKeys.collections.access(source.id),
    queryFn: async () => ((await collectionsApi.listAccess(source.id)) as AccessRow[]) ?? [],
  });
  const [username, setUsername] = useState('');
  const [role, setRole] = useState<AccessRow['role']>('reader');
  const [reporting, setReporting] = useState<AccessRow | null>(null);
  const { user: me } = useAuth();
  // Reports go to the cloud, which knows its own collections and members only.
  const cloudCollectionId = source.id.startsWith('online:')
    ? source.id.slice('online:'.length)
    : isLocalBackendReady()
      ? null
      : source.id;
  const { busy, error, run } = useDialogAction();
  const roleLabel = (r: string) => t(`collections.role.${r}`);
  return (
    <Dialog
      title={t('collections.shareTitle')}
      testId="share-dialog"
      error={error}
      onClose={onClose}
      actions={
        <button type="button" className="vk-primary" onClick={onClose}>
          {t('common.close')}
        </button>
      }
    >
      <ul className="vk-access">
        {data.map((row) => (
          <li key={row.userId} className="vk-row">
            <span>
              {row.username} — {roleLabel(row.role)}
              {row.isOwner ? ` (${t('collections.owner')})` : ''}
            </span>
            <span className="vk-spacer" />
            {cloudCollectionId && me && String(row.userId) !== String(me.id) ? (
              <button
                type="button"
                className="vk-link"
                data-testid="member-report"
                onClick={() => setReporting(row)}
              >
                {t('moderation.report')}
              </button>
            ) : null}
            {row.isOwner ? null : (
              <button
                type="button"
                className="vk-link"
                disabled={busy}
                onClick={() =>
                  run(async () => {
                    await collectionsApi.revokeAccess(source.id, String(row.userId));
                    await refetch();
                  })
                }
              >
                {t('collections.revoke')}
              </button>
            )}
          </li>
        ))}
      </ul>
      <form
        className="vk-row"
        onSubmit={(e) => {
          e.preventDefault();
          void run(async () => {
            await collectionsApi.grantAccess(source.id, username.trim(), role);
            setUsername('');
            await refetch();
          });
        }}
      >
        <input
          value={username}
          onChange={(e) => setUsername(e.target.value)}
          placeholder={t('collections.username')}
          aria-label={t('collections.username')}
        />
        <select
          value={role}
          onChange={(e) => setRole(e.target.value as AccessRow['role'])}
          aria-label={t('collections.roleLabel')}
        >
          {(['reader', 'editor', 'admin'] as const).map((r) => (
            <option key={r} value={r}>
              {roleLabel(r)}
            </option>
          ))}
        </select>
        <button type="submit" disabled={busy || !username.trim()}>
          {t('collections.grant')}
        </button>
      </form>
      {reporting ? (
        <ReportUserDialog
          userId={String(reporting.userId)}
          userName={reporting.username}
          collectionId={cloudCollectionId ?? undefined}
          onClose={() => setReporting(null)}
        />
      ) : null}
    </Dialog>
  );
}

export function NewGameDialog({ source, onClose }: { source: Collection; onClose: () => void }) {
  const t = useT();
  const navigate = useNavigate();
  const [custom, setCustom] = useState(false);
  const [fen, setFen] = useState(START_FEN);
  // A custom position is checked by the chess core; until it is loaded the position cannot be taken.
  const core = useChessCore();
  const check = !custom
    ? { ok: true }
    : core.ready
      ? validateFen(fen.trim())
      : { ok: false, error: core.error ?? undefined };
  return (
    <Dialog
      title={t('collections.newGame')}
      testId="new-game-dialog"
      error={check.ok ? '' : (check.error ?? '')}
      onClose={onClose}
      confirm={{
        label: t('collections.create'),
        action: async () => {
          const body: Record<string, unknown> = { white: '?', black: '?', result: '*' };
          if (custom) body.startingFen = fen.trim();
          const answer = (await collectionsApi.createGame(source.id, body)) as { id: string };
          refreshGames(source.id);
          navigate(`/games/${answer.id}`);
        },
        disabled: !check.ok,
      }}
    >
      <label className="vk-check">
        <input type="radio" checked={!custom} onChange={() => setCustom(false)} />
        {t('collections.standardStart')}
      </label>
      <label className="vk-check">
        <input type="radio" checked={custom} onChange={() => setCustom(true)} />
        {t('collections.customPosition')}
      </label>
      {custom ? (
        <input value={fen} onChange={(e) => setFen(e.target.value)} aria-label="FEN" className="vk-mono" />
      ) : null}
    </Dialog>
  );
}
