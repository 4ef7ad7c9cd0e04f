// The Training page: the day's goal in a ring with the streak and the week, the plan, the year of
// activity, the user's training material by kind and, on the desktop, what of it is still only in the
// cloud.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Link } from 'react-router-dom';
import type { OverviewCollection, TodayRecord } from '../../core/api/training';
import { useT } from '../../core/i18n';
import type { CloudEntry } from '../../core/sync/states';
import { syncAvailable } from '../../core/sync/sync';
import { useCloudList } from '../../games/collections/queries';
import { DownloadDialog } from '../../games/collections/SyncDialogs';
import { usePageTitle } from '../../kit/pageTitle';
import { dayAchieved, effectiveProgress, pendingCategories, percentDone, streaks } from '../progress';
import { activityRead } from '../queries';
import { ActivityMap } from './ActivityMap';
import { cloudToDownload, MATERIAL_ORDER, masteredPercent, missingKinds, localDay, zoneOf } from './rules';
import { categoryLabel, TodayPlan } from './TodayPlan';
import { usePlan } from './usePlan';
import './training.css';

function Ring({ percent, children }: { percent: number; children: React.ReactNode }) {
  const r = 42;
  const length = 2 * Math.PI * r;
  return (
    <div className="vk-ring">
      <svg viewBox="0 0 100 100" aria-hidden="true">
        <circle cx="50" cy="50" r={r} className="vk-ring-track" />
        <circle
          cx="50"
          cy="50"
          r={r}
          className="vk-ring-fill"
          strokeDasharray={`${(percent / 100) * length} ${length}`}
          transform="rotate(-90 50 50)"
        />
      </svg>
      <span className="vk-ring-text">{children}</span>
    </div>
  );
}

function Hero({ record }: { record: TodayRecord }) {
  const t = useT();
  const activity = useQuery(activityRead);
  const { count, goal } = effectiveProgress(record);
  const streak = streaks(activity.data ?? [], localDay()).current;
  const pending = pendingCategories(record);
  let title: string;
  let text: string;
  if (goal > 0 && dayAchieved(record)) {
    title = t('trainingHub.heroDone');
    text = t('trainingHub.heroDoneText');
  } else if (goal > 0) {
    title = t('trainingHub.heroLeft', { count: Math.max(0, goal - count) });
    text = pending.length
      ? t('trainingHub.heroPending', { list: pending.map((c) => categoryLabel(t, c)).join(', ') })
      : '';
  } else {
    title =
      record.count > 0 ? t('trainingHub.heroCount', { count: record.count }) : t('trainingHub.heroNone');
    text = t('trainingHub.heroSetGoal');
  }
  return (
    <section className="vk-panel vk-hero" data-testid="training-hero">
      <Ring percent={percentDone(record)}>
        {goal > 0 ? (
          <>
            <strong>{count}</strong>/{goal}
          </>
        ) : (
          <strong>{record.count}</strong>
        )}
      </Ring>
      <div className="vk-hero-text">
        <h2>{title}</h2>
        {text ? <p className="vk-muted">{text}</p> : null}
        <p className="vk-hero-streak">
          <strong data-testid="streak">{streak}</strong> {t('trainingHub.streakDays')}
        </p>
        {record.daysPerWeek > 0 ? (
          <p className="vk-week-dots">
            {Array.from({ length: record.daysPerWeek }, (_, i) => (
              <span
                key={i}
                className={i < record.weekDays ? 'vk-dot vk-dot-on' : 'vk-dot'}
                aria-hidden="true"
              />
            ))}
            <span>{t('trainingHub.weekDots', { done: record.weekDays, goal: record.daysPerWeek })}</span>
          </p>
        ) : record.weekDays > 0 ? (
          <p className="vk-muted">{t('trainingHub.weekDays', { count: record.weekDays })}</p>
        ) : null}
        <Link to="/training/goals" data-testid="goals-link">
          {t(record.goal > 0 ? 'trainingHub.goals' : 'trainingHub.setGoals')}
        </Link>
      </div>
    </section>
  );
}

function MaterialCard({ c }: { c: OverviewCollection }) {
  const t = useT();
  const trainable = Math.max(0, c.gameCount - c.excludedCount);
  const share = (n: number) => (trainable > 0 ? (n / trainable) * 100 : 0);
  return (
    <li className="vk-material-card" data-collection={c.id}>
      <Link to={`/collections/${c.id}`} className="vk-material-name">
        {c.name}
      </Link>
      <span className="vk-material-pct">{t('trainingHub.masteredPct', { pct: masteredPercent(c) })}</span>
      <span className="vk-material-bar" aria-hidden="true">
        <span className="vk-material-mastered" style={{ width: `${share(c.masteredCount)}%` }} />
        <span className="vk-material-learning" style={{ width: `${share(c.learningCount)}%` }} />
      </span>
      <span className="vk-muted">
        {[
          t('trainToday.games', { count: c.gameCount }),
          t('trainToday.learningCount', { n: c.learningCount }),
          t('trainToday.masteredCount', { n: c.masteredCount }),
          t('trainToday.dueCount', { n: c.dueCount }),
        ].join(' · ')}
      </span>
      {c.isRepertoireWhite || c.isRepertoireBlack ? (
        <Link to={`/training/random/${c.id}`} data-testid="random-drill-link">
          {t('trainingHub.randomDrill')}
        </Link>
      ) : null}
    </li>
  );
}

function Material({ overview }: { overview: OverviewCollection[] }) {
  const t = useT();
  const missing = missingKinds(overview);
  const firstZone = missing.length ? zoneOf(missing[0]!) : null;
  return (
    <section className="vk-panel" aria-labelledby="vk-material-title">
      <h2 id="vk-material-title">{t('trainingHub.material')}</h2>
      {MATERIAL_ORDER.map((kind) => {
        const cards = overview.filter((c) => c.category === kind);
        if (!cards.length) return null;
        return (
          <div key={kind} className="vk-material-group">
            <h3>{categoryLabel(t, kind)}</h3>
            <ul className="vk-material-cards">
              {cards.map((c) => (
                <MaterialCard key={c.id} c={c} />
              ))}
            </ul>
          </div>
        );
      })}
      {missing.length ? (
        <p className="vk-muted">
          {t('trainingHub.missing', { list: missing.map((k) => categoryLabel(t, k)).join(', ') })}{' '}
          {firstZone ? <Link to={`/training/zones/${firstZone}`}>{t('trainingHub.addSome')}</Link> : null}
        </p>
      ) : null}
    </section>
  );
}

// On the desktop: the training collections the cloud has that this computer does not, each with its
// download (the collections' own dialog: its warning for large ones, its progress and errors).
function CloudMaterial() {
  const t = useT();
  const cloud = useCloudList(syncAvailable());
  const [chosen, setChosen] = useState<CloudEntry | null>(null);
  const offered = cloudToDownload(cloud.data);
  if (!offered.length && !chosen) return null;
  return (
    <section className="vk-panel" aria-labelledby="vk-cloud-material-title" data-testid="training-cloud">
      <h2 id="vk-cloud-material-title">{t('trainingHub.inCloud')}</h2>
      <p className="vk-muted">{t('trainingHub.inCloudHint')}</p>
      <ul className="vk-material-cards">
        {offered.map(({ entry, category }) => (
          <li key={entry.syncId} className="vk-material-card" data-sync-id={entry.syncId}>
            <span className="vk-material-name">{entry.name}</span>
            <span className="vk-muted">
              {categoryLabel(t, category)} · {t('trainToday.games', { count: entry.gameCount ?? 0 })}
            </span>
            <button type="button" onClick={() => setChosen(entry)} data-testid="training-cloud-download">
              {t('collections.downloadMenu')}
            </button>
          </li>
        ))}
      </ul>
      {chosen ? <DownloadDialog entry={chosen} onClose={() => setChosen(null)} /> : null}
    </section>
  );
}

export function TrainingPage() {
  const t = useT();
  usePageTitle(t('trainingHub.title'));
  const { today, overview } = usePlan();
  return (
    <div className="vk-page vk-training" data-testid="training-page">
      <h1>{t('trainingHub.title')}</h1>
      {today.data ? <Hero record={today.data} /> : null}
      <section className="vk-panel" aria-labelledby="vk-plan-title">
        <h2 id="vk-plan-title">{t('trainingHub.plan')}</h2>
        <TodayPlan />
      </section>
      <ActivityMap record={today.data} overview={overview.data} />
      {overview.data ? <Material overview={overview.data} /> : null}
      <CloudMaterial />
    </div>
  );
}
