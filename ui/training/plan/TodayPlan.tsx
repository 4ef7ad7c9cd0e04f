// Today's plan as the Training page and the "Today's training" dialog show it: a row per category
// with its material and count, the days this week, the outside trainings and the main button.
import { useState } from 'react';
import { Link } from 'react-router-dom';
import type { TodayRecord } from '../../core/api/training';
import { useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import { errorText } from '../../kit/errorText';
import type { Category } from '../progress';
import { tickExternal } from '../queries';
import { TasksLink } from '../tasks/TasksBadge';
import { isExerciseCategory, mainChoice, type PlanRow } from './rules';
import { usePlan, useStartTraining } from './usePlan';

export const CATEGORY_ICONS: Record<Category, string> = {
  repertoire: '♖',
  models: '♕',
  endgames: '♔',
  tactics: '♘',
  calculation: '♗',
  strategy: '♙',
  analysis: '✎',
};

export const categoryLabel = (t: ReturnType<typeof useT>, c: string) => t(`prefs.trainingCat_${c}`);

function Material({ row }: { row: PlanRow }) {
  const t = useT();
  const m = row.material;
  if (m.kind === 'none') return <span className="vk-muted">{t('trainToday.nothingYet')}</span>;
  if (m.kind === 'library')
    return (
      <span className="vk-muted">
        {t(row.category === 'repertoire' ? 'trainToday.inLibraryRepertoire' : 'trainToday.inLibrary')}{' '}
        <Link to={`/training/zones/${m.zone}`}>{t('trainToday.activate')}</Link>
      </span>
    );
  const games = t(isExerciseCategory(row.category) ? 'trainToday.exercises' : 'trainToday.games', {
    count: m.games,
  });
  if (row.category === 'analysis') return <span className="vk-muted">{games}</span>;
  return (
    <span className="vk-muted">
      {[
        games,
        t('trainToday.learningCount', { n: m.learning }),
        t('trainToday.masteredCount', { n: m.mastered }),
        t('trainToday.dueCount', { n: m.due }),
      ].join(' · ')}
    </span>
  );
}

function PlanRowView({ row, start }: { row: PlanRow; start: ReturnType<typeof useStartTraining> }) {
  const t = useT();
  const state =
    row.goal <= 0
      ? t('trainToday.noGoalDone')
      : row.count >= row.goal
        ? t('trainToday.done')
        : t('trainToday.left', { count: row.goal - row.count });
  const canStart = row.material.kind === 'games';
  return (
    <li className="vk-plan-row" data-category={row.category}>
      <span className="vk-plan-icon" aria-hidden="true">
        {CATEGORY_ICONS[row.category]}
      </span>
      <span className="vk-plan-main">
        <span
          className="vk-plan-name"
          title={row.category === 'analysis' ? t('prefs.trainingCatHint_analysis') : undefined}
        >
          {categoryLabel(t, row.category)}
        </span>
        <Material row={row} />
        {row.category === 'repertoire' ? <TasksLink /> : null}
        {start.note?.at === row.category ? <span className="vk-warning">{start.note.text}</span> : null}
      </span>
      <span className="vk-plan-count" data-testid="plan-count">
        {row.goal > 0 ? `${row.count} / ${row.goal}` : row.count}
      </span>
      <span
        className={row.goal > 0 && row.count >= row.goal ? 'vk-plan-state vk-plan-done' : 'vk-plan-state'}
      >
        {state}
      </span>
      {canStart ? (
        <button type="button" disabled={start.busy} onClick={() => void start.start(row.category)}>
          {row.category === 'analysis' ? t('trainToday.openMyGames') : t('trainToday.trainAnyway')}
        </button>
      ) : (
        <span />
      )}
    </li>
  );
}

// The outside trainings: ticked by the user, shown at once and restored when the tick fails.
function OutsideTrainings({ record }: { record: TodayRecord }) {
  const t = useT();
  const { prefs } = usePrefs();
  const [error, setError] = useState('');
  // The ticks being sent: the box follows the click within the click, while the shared record of the
  // day only tells its readers a moment later and would spring the box back meanwhile.
  const [sending, setSending] = useState<Record<string, boolean>>({});
  const entries = prefs.trainingGoals.external.filter((e) => e.name.trim() !== '');
  if (!entries.length) return null;
  const done = (id: string) => sending[id] ?? record.external?.some((e) => e.id === id && e.done) ?? false;
  const tick = async (id: string, value: boolean) => {
    setError('');
    setSending((s) => ({ ...s, [id]: value }));
    try {
      await tickExternal(id, value);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSending(({ [id]: sent, ...others }) => (sent === value ? others : { ...others, [id]: sent! }));
    }
  };
  return (
    <section className="vk-plan-external" aria-labelledby="vk-plan-external">
      <h3 id="vk-plan-external">{t('trainingHub.todayExternal')}</h3>
      <p className="vk-hint">{t('trainingHub.todayExternalHint')}</p>
      <ul>
        {entries.map((e) => {
          const period = t(e.period === 'weekly' ? 'prefs.trainingExtWeekly' : 'prefs.trainingExtDaily');
          return (
            <li key={e.id}>
              <label className="vk-check">
                <input
                  type="checkbox"
                  checked={done(e.id)}
                  onChange={(ev) => void tick(e.id, ev.target.checked)}
                />
                {e.name} <span className="vk-muted">{e.target > 0 ? `${e.target} · ${period}` : period}</span>
              </label>
            </li>
          );
        })}
      </ul>
      {error ? <p className="vk-error">{error}</p> : null}
    </section>
  );
}

export function TodayPlan({ onLeave, goalsLink }: { onLeave?: () => void; goalsLink?: boolean }) {
  const t = useT();
  const { today, overview, rows } = usePlan();
  const start = useStartTraining(onLeave);
  const record = today.data;
  if (today.isError) return <p className="vk-error">{errorText(today.error)}</p>;
  if (!record) return <div className="vk-spinner" role="status" aria-label={t('common.loading')} />;
  const choice = mainChoice(record, overview.data);
  const weekReached = record.daysPerWeek > 0 && record.weekDays >= record.daysPerWeek;
  return (
    <div className="vk-plan" data-testid="today-plan">
      {rows.length ? (
        <ul className="vk-plan-rows">
          {rows.map((row) => (
            <PlanRowView key={row.category} row={row} start={start} />
          ))}
        </ul>
      ) : null}
      {record.daysPerWeek > 0 ? (
        <p className="vk-row">
          <span>{t('trainToday.daysThisWeek')}</span>
          <span className={weekReached ? 'vk-plan-done' : undefined} data-testid="plan-week">
            {t('trainToday.daysValue', { done: record.weekDays, goal: record.daysPerWeek })}
          </span>
        </p>
      ) : null}
      <OutsideTrainings record={record} />
      <div className="vk-actions">
        {goalsLink ? (
          <Link to="/training/goals" onClick={onLeave} className="vk-plan-goals-link">
            {t(record.goal > 0 ? 'trainingHub.goals' : 'trainingHub.setGoals')}
          </Link>
        ) : null}
        <button
          type="button"
          className="vk-primary"
          disabled={start.busy}
          data-testid="plan-start"
          onClick={() => void start.start(choice.kind === 'start' ? choice.category : null, '')}
        >
          {choice.kind === 'start'
            ? t('trainToday.startWith', { type: categoryLabel(t, choice.category) })
            : t(choice.kind === 'keep' ? 'trainToday.keepTraining' : 'trainToday.trainAnyway')}
        </button>
      </div>
      {start.note?.at === '' ? <p className="vk-warning">{start.note.text}</p> : null}
    </div>
  );
}
