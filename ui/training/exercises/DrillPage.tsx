// The drills of an exercise collection (`/training/{endgames,tactics,calculation}/:id` plays the
// solutions, `/training/strategy/:id` reveals plans): the configuration, the session run one exercise
// at a time, the results sent to the server, and the summary. A session parked while the user edits
// or analyses an exercise comes back on return.
import { useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Link, useLocation, useNavigate, useParams, useSearchParams } from 'react-router-dom';
import { collectionsApi, type Collection, type GameSummary } from '../../core/api/collections';
import { trainingApi, type TrainingRecord } from '../../core/api/training';
import { useChessCore } from '../../core/chess/useChessCore';
import { formatNumber, useT } from '../../core/i18n';
import { queryKeys } from '../../core/queries';
import { readKey, removeKey, writeKey } from '../../core/storage';
import { errorText } from '../../kit/errorText';
import { usePageTitle } from '../../kit/pageTitle';
import { collectionTrainingRead, recordChanged, refreshTrainingDay, todayRead } from '../queries';
import { dropFirstAttempt, keepAttempt, pendingAttempts } from '../trainer/pendingAttempts';
import { DrillConfig } from './DrillConfig';
import { DrillSummary } from './DrillSummary';
import { ExerciseRun, type RunProps } from './ExerciseRun';
import { liveGamesRead, forgetExercise, prefetchExercise } from './reads';
import { drillCategory, drillRoute, type DrillCategory } from './routes';
import {
  drillMode,
  exerciseCounts,
  type DrillMode,
  type ProgressMap,
  parkedRecord,
  parkKey,
  readParked,
  recordResult,
  selectSession,
  selectTest,
  summary,
  type DrillOrder,
  type DrillResult,
} from './session';
import { StrategyRun } from './StrategyRun';
import '../trainer/trainer.css';
import './drill.css';

export type DrillKind = 'exercise' | 'strategy';

interface Session {
  ids: string[];
  idx: number;
  results: DrillResult[];
  // The parked exercise's review state, handed to its run once.
  extra: Record<string, unknown> | null;
  // A new attempt at the same exercise (a repetition) starts a new run.
  attempt: number;
  // Opened from the test summary's "Solution": that exercise's solution, then back.
  reviewing: DrillResult | null;
  finished: boolean;
}

const begin = (ids: string[]): Session => ({
  ids,
  idx: 0,
  results: [],
  extra: null,
  attempt: 0,
  reviewing: null,
  finished: false,
});

// Opening an address: a parked session of this path comes back (its exercise read again, so that
// edits show); else one exercise or the test starts at once; else the configuration.
function openSession(
  parkPath: string,
  mode: DrillMode,
  ids: string[],
  progress: ProgressMap,
): { session: Session | null; noneToTest: boolean } {
  const parked = readParked(readKey(parkPath, 'session'), Date.now());
  removeKey(parkPath, 'session');
  if (parked) {
    forgetExercise(parked.ids[parked.idx]!);
    return {
      session: { ...begin(parked.ids), idx: parked.idx, results: parked.results, extra: parked.extra },
      noneToTest: false,
    };
  }
  if (mode.kind === 'single') return { session: begin([mode.gameId]), noneToTest: false };
  if (mode.kind === 'test') {
    const picked = selectTest(ids, progress, mode.from);
    return { session: picked.length ? begin(picked) : null, noneToTest: picked.length === 0 };
  }
  return { session: null, noneToTest: false };
}

export function DrillPage({ kind }: { kind: DrillKind }) {
  const t = useT();
  const { id = '' } = useParams();
  const location = useLocation();
  const navigate = useNavigate();
  const collection = useQuery({
    queryKey: queryKeys.collections.one(id),
    queryFn: () => collectionsApi.get(id),
    enabled: !!id,
  });
  const games = useQuery({ ...liveGamesRead(id), enabled: !!id });
  const progress = useQuery({ ...collectionTrainingRead(id), enabled: !!id });
  const core = useChessCore();
  const category: DrillCategory = kind === 'strategy' ? 'strategy' : drillCategory(collection.data?.category);
  usePageTitle(collection.data?.name ?? t('drill.title'));

  // Each category drills on its own route; the query (test, single exercise) goes along.
  const target = collection.data ? drillRoute(collection.data.category, id) : null;
  const misplaced = !!target && target !== location.pathname.replace(/\/+$/, '');
  useEffect(() => {
    if (misplaced) navigate(`${target}${location.search}`, { replace: true });
  }, [misplaced, target, location.search, navigate]);

  const crumbs = (
    <nav className="vk-drill-crumbs vk-muted" aria-label={t('drill.breadcrumb')}>
      <Link to="/training">{t('drill.crumbTraining')}</Link>
      {' › '}
      <Link to={`/training/zones/${category}`} data-testid="drill-zone-link">
        {t(`prefs.trainingCat_${category}`)}
      </Link>
      {collection.data ? ` › ${collection.data.name}` : ''}
    </nav>
  );
  if (!id) return <p className="vk-error vk-page">{t('drill.missingId')}</p>;
  const failure = collection.error ?? games.error ?? progress.error ?? (core.ready ? null : core.error);
  if (failure)
    return (
      <div className="vk-page">
        {crumbs}
        <p className="vk-error">{errorText(failure)}</p>
      </div>
    );
  if (!collection.data || !games.data || !progress.data || !core.ready || misplaced)
    return (
      <div className="vk-center" role="status">
        <div className="vk-spinner" aria-hidden="true" />
      </div>
    );
  return (
    <div className="vk-page vk-drill" data-testid="drill-page" data-kind={kind} data-category={category}>
      {crumbs}
      <DrillSession
        key={`${location.pathname}${location.search}`}
        kind={kind}
        category={category}
        collection={collection.data}
        games={games.data}
        progress={progress.data}
      />
    </div>
  );
}

function DrillSession({
  kind,
  category,
  collection,
  games,
  progress,
}: {
  kind: DrillKind;
  category: DrillCategory;
  collection: Collection;
  games: GameSummary[];
  progress: ProgressMap;
}) {
  const t = useT();
  const location = useLocation();
  const navigate = useNavigate();
  const [search] = useSearchParams();
  const today = useQuery(todayRead);
  const id = collection.id;
  const ids = useMemo(() => games.map((g) => g.id), [games]);
  const summaries = useMemo(() => new Map(games.map((g) => [g.id, g])), [games]);
  const mode = useMemo(() => drillMode(search, ids), [search, ids]);
  const parkPath = parkKey(location.pathname);
  const [opening] = useState(() => openSession(parkPath, mode, ids, progress));
  const [session, setSession] = useState<Session | null>(opening.session);
  const [now] = useState(() => Date.now());

  // Results go to the server through the device: one that fails stays kept and can be sent again.
  const [unsent, setUnsent] = useState(0);
  const [sending, setSending] = useState(false);
  // One sending at a time: two at once would both send the first kept result. What is still kept is
  // counted over the whole session, so a later success does not hide an earlier failure.
  const sessionIds = session?.ids;
  const sessionGames = useRef<string[]>([]);
  useEffect(() => {
    sessionGames.current = sessionIds ?? [];
  }, [sessionIds]);
  const queue = useRef<Promise<void>>(Promise.resolve());
  const sendKept = useCallback(
    async (gameIds: string[]) => {
      setSending(true);
      for (const gameId of new Set(gameIds)) {
        try {
          for (let next = pendingAttempts(gameId)[0]; next; next = pendingAttempts(gameId)[0]) {
            const record = (await trainingApi.attempt(gameId, next)) as TrainingRecord | null;
            dropFirstAttempt(gameId);
            recordChanged(id, record);
          }
        } catch {
          // kept on the device: counted below and offered again with Retry
        }
      }
      refreshTrainingDay();
      const all = new Set([...gameIds, ...sessionGames.current]);
      setUnsent([...all].reduce((n, g) => n + pendingAttempts(g).length, 0));
      setSending(false);
    },
    [id],
  );
  const flush = useCallback(
    (gameIds: string[]) => {
      queue.current = queue.current.then(() => sendKept(gameIds));
      return queue.current;
    },
    [sendKept],
  );
  const retry = () => void flush(sessionIds ?? []);

  const test = mode.kind === 'test' && !!session;
  const single = mode.kind === 'single';

  const onAttempt: RunProps['onAttempt'] = (body, result) => {
    keepAttempt(result.gameId, body);
    void flush([result.gameId]);
    setSession((s) => (s ? { ...s, results: recordResult(s.results, result), extra: null } : s));
  };
  // Always from the latest session: the runs' timers call these after the results changed.
  const next = () =>
    setSession((s) => {
      if (!s) return s;
      if (s.reviewing) return { ...s, reviewing: null, finished: true };
      if (s.idx + 1 >= s.ids.length) return { ...s, finished: true };
      return { ...s, idx: s.idx + 1, extra: null, attempt: s.attempt + 1 };
    });
  const repeat = () => setSession((s) => (s ? { ...s, extra: null, attempt: s.attempt + 1 } : s));
  const park = (extra: Record<string, unknown>) => {
    if (!session) return;
    writeKey(
      parkPath,
      parkedRecord({ ids: session.ids, idx: session.idx, results: session.results, extra }, Date.now()),
      'session',
    );
  };
  const start = (size: number, order: DrillOrder) => {
    const picked = selectSession(ids, progress, size, order, Date.now());
    if (picked.length) setSession(begin(picked));
  };
  const restartTest = () => setSession(begin(selectTest(ids, progress, null)));

  const currentId = session ? (session.reviewing?.gameId ?? session.ids[session.idx]) : undefined;
  const nextId = session && !session.reviewing ? session.ids[session.idx + 1] : undefined;
  useEffect(() => prefetchExercise(nextId), [nextId]);

  const counts = exerciseCounts(ids, progress, now);
  const todayEntry = today.data?.byCategory?.[category];

  const body = (() => {
    if (opening.noneToTest) return <p className="vk-muted">{t('drill.noneAvailable')}</p>;
    if (!session)
      return (
        <DrillConfig
          category={category}
          trainable={counts.trainable}
          pending={counts.pending}
          today={todayEntry}
          onStart={start}
        />
      );
    if (session.finished && !session.reviewing)
      return (
        <DrillSummary
          kind={kind}
          test={test}
          results={session.results}
          collectionId={id}
          onAgain={() => setSession(null)}
          onRepeatTest={restartTest}
          onSolution={(r) => {
            if (kind === 'strategy') {
              navigate(`${location.pathname}?game=${encodeURIComponent(r.gameId)}`);
              return;
            }
            setSession((s) => (s ? { ...s, reviewing: r, attempt: s.attempt + 1 } : s));
          }}
        />
      );
    const gameId = currentId!;
    const row = summaries.get(gameId);
    const props: RunProps = {
      gameId,
      collectionId: id,
      category,
      canEdit: collection.role === 'editor' || collection.role === 'admin',
      test,
      single,
      last: session.idx + 1 >= session.ids.length,
      names: { white: row?.white ?? null, black: row?.black ?? null },
      initial: session.extra,
      review: session.reviewing,
      returnTo: `${location.pathname}${location.search}`,
      onAttempt,
      onNext: next,
      onRepeat: repeat,
      onSkip: next,
      onPark: park,
    };
    return kind === 'strategy' ? (
      <StrategyRun key={`${gameId}:${session.attempt}`} {...props} />
    ) : (
      <ExerciseRun key={`${gameId}:${session.attempt}`} {...props} />
    );
  })();

  const done = session ? summary(session.results) : null;
  return (
    <>
      {session && !session.finished ? (
        <div className="vk-drill-progress" data-testid="drill-progress">
          <span data-testid="drill-position">
            {t('drill.progress', {
              current: formatNumber(Math.min(session.idx + 1, session.ids.length)),
              total: formatNumber(session.ids.length),
            })}
          </span>
          {test ? (
            <span className="vk-drill-badge" data-testid="drill-test-badge">
              {t('drillTest.badge')}
            </span>
          ) : (
            <>
              <span className="vk-drill-good" data-testid="drill-right">
                ✓ {formatNumber(done!.ok)}
              </span>
              <span className="vk-drill-bad" data-testid="drill-wrong">
                ✗ {formatNumber(done!.wrong)}
              </span>
            </>
          )}
          <span className="vk-drill-bar" aria-hidden="true">
            <span style={{ width: `${(100 * session.idx) / Math.max(1, session.ids.length)}%` }} />
          </span>
        </div>
      ) : null}
      {unsent > 0 && !sending ? (
        <p className="vk-error" role="alert" data-testid="drill-unsent">
          {t('drill.unsent')}{' '}
          <button type="button" onClick={retry} data-testid="drill-retry">
            {t('drill.retry')}
          </button>
        </p>
      ) : null}
      {body}
    </>
  );
}
