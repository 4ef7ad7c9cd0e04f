// The goals page: the daily goal, the goal of each category, the days a week and the outside
// trainings, each change saved as the preference at once; below, who changed the goals and how.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { Link } from 'react-router-dom';
import type { GoalLogEntry } from '../../core/api/training';
import { useAuth } from '../../core/AuthProvider';
import { formatDateTime, useT } from '../../core/i18n';
import { cleanTrainingGoals, type ExternalGoal, type TrainingGoals } from '../../core/prefs';
import { usePrefs } from '../../core/PrefsProvider';
import { queryKeys } from '../../core/queries';
import { usePageTitle } from '../../kit/pageTitle';
import { CATEGORIES } from '../progress';
import { goalsLogRead } from '../queries';
import { goalChanges, type GoalChange } from './rules';
import { categoryLabel } from './TodayPlan';
import './training.css';

const MAX_EXTERNAL = 12;

// A number typed in a field is saved when the field is left (or Enter), not at every key.
function NumberField({
  label,
  value,
  max,
  disabled,
  onSave,
  testId,
}: {
  label: string;
  value: number;
  max: number;
  disabled?: boolean;
  onSave: (n: number) => void;
  testId?: string;
}) {
  // The text being typed; null shows the saved value.
  const [draft, setDraft] = useState<string | null>(null);
  const commit = () => {
    if (draft === null) return;
    const n = Number(draft);
    setDraft(null);
    if (draft.trim() !== '' && Number.isFinite(n) && n !== value) onSave(n);
  };
  return (
    <label className="vk-goal-field">
      <span>{label}</span>
      <input
        type="number"
        min={0}
        max={max}
        value={draft ?? String(value)}
        disabled={disabled}
        data-testid={testId}
        onChange={(e) => setDraft(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => e.key === 'Enter' && commit()}
      />
    </label>
  );
}

function TextField({ label, value, onSave }: { label: string; value: string; onSave: (s: string) => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  const commit = () => {
    if (draft !== null && draft !== value) onSave(draft);
    setDraft(null);
  };
  return (
    <input
      aria-label={label}
      placeholder={label}
      value={draft ?? value}
      maxLength={60}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => e.key === 'Enter' && commit()}
    />
  );
}

export function GoalsEditor({
  goals,
  onChange,
}: {
  goals: TrainingGoals;
  onChange: (g: TrainingGoals) => void;
}) {
  const t = useT();
  const save = (next: Partial<TrainingGoals>) =>
    onChange(cleanTrainingGoals({ ...goals, ...next }) as TrainingGoals);
  const summed = CATEGORIES.some((c) => goals.byCategory[c] > 0);
  const setExternal = (i: number, fields: Partial<ExternalGoal>) =>
    save({ external: goals.external.map((e, j) => (j === i ? { ...e, ...fields } : e)) });
  return (
    <div className="vk-goals">
      <NumberField
        label={t('trainingGoals.daily')}
        value={goals.daily}
        max={7000}
        disabled={summed}
        testId="goal-daily"
        onSave={(daily) => save({ daily })}
      />
      {summed ? <p className="vk-hint">{t('trainingGoals.dailySum')}</p> : null}
      <h2>{t('trainingGoals.byCategory')}</h2>
      <div className="vk-goal-grid">
        {CATEGORIES.map((c) => (
          <NumberField
            key={c}
            label={categoryLabel(t, c)}
            value={goals.byCategory[c]}
            max={1000}
            testId={`goal-${c}`}
            onSave={(n) => save({ byCategory: { ...goals.byCategory, [c]: n } })}
          />
        ))}
      </div>
      <h2>{t('trainingGoals.daysPerWeek')}</h2>
      <div className="vk-segmented" role="group" aria-label={t('trainingGoals.daysPerWeek')}>
        {[0, 1, 2, 3, 4, 5, 6, 7].map((n) => (
          <button
            key={n}
            type="button"
            aria-pressed={goals.daysPerWeek === n}
            onClick={() => save({ daysPerWeek: n })}
          >
            {n}
          </button>
        ))}
      </div>
      <h2>{t('trainingGoals.external')}</h2>
      <ul className="vk-goal-external">
        {goals.external.map((e, i) => (
          <li key={e.id} className="vk-row" data-testid="external-goal">
            <TextField
              label={t('trainingGoals.extName')}
              value={e.name}
              onSave={(name) => setExternal(i, { name })}
            />
            <NumberField
              label={t('trainingGoals.extTarget')}
              value={e.target}
              max={100_000}
              onSave={(target) => setExternal(i, { target })}
            />
            <select
              aria-label={t('trainingGoals.extPeriod')}
              value={e.period}
              onChange={(ev) => setExternal(i, { period: ev.target.value as ExternalGoal['period'] })}
            >
              <option value="daily">{t('prefs.trainingExtDaily')}</option>
              <option value="weekly">{t('prefs.trainingExtWeekly')}</option>
            </select>
            <button
              type="button"
              className="vk-link"
              onClick={() => save({ external: goals.external.filter((_, j) => j !== i) })}
            >
              {t('trainingGoals.delete')}
            </button>
          </li>
        ))}
      </ul>
      <button
        type="button"
        disabled={goals.external.length >= MAX_EXTERNAL}
        data-testid="external-add"
        onClick={() =>
          save({ external: [...goals.external, { id: '', name: '', target: 0, period: 'daily' }] })
        }
      >
        + {t('prefs.trainingExternalAdd')}
      </button>
    </div>
  );
}

function changeText(t: ReturnType<typeof useT>, c: GoalChange): string {
  const arrow = (a: string | number, b: string | number) => (a === b ? String(a) : `${a} → ${b}`);
  const period = (p: 'daily' | 'weekly') =>
    t(p === 'weekly' ? 'prefs.trainingExtWeekly' : 'prefs.trainingExtDaily');
  switch (c.kind) {
    case 'category':
      return `${categoryLabel(t, c.category)}: ${arrow(c.from, c.to)}`;
    case 'daily':
      return `${t('trainingGoals.dailyLabel')}: ${arrow(c.from, c.to)}`;
    case 'days':
      return `${t('trainingGoals.daysPerWeek')}: ${arrow(c.from, c.to)}`;
    case 'added':
      return `+ ${c.name} (${c.target} · ${period(c.period)})`;
    case 'removed':
      return `− ${c.name} (${t('trainingGoals.removed')})`;
    case 'changed':
      return `${arrow(c.name[0], c.name[1])}: ${arrow(c.target[0], c.target[1])} · ${arrow(period(c.period[0]), period(c.period[1]))}`;
  }
}

// A goal log as the goals page shows it: who changed what, newest first (the user's own, or a
// student's on their coach's page).
export function GoalHistory({ log }: { log: { isError: boolean; data?: GoalLogEntry[] } }) {
  const t = useT();
  const { user } = useAuth();
  if (log.isError) return <p className="vk-error">{t('trainingGoals.historyError')}</p>;
  if (!log.data) return <div className="vk-spinner" role="status" aria-label={t('common.loading')} />;
  if (!log.data.length) return <p className="vk-muted">{t('trainingGoals.historyEmpty')}</p>;
  const who = (e: GoalLogEntry) => {
    const name =
      e.source === 'user' && user && String(e.changedById) === String(user.id)
        ? t('trainingGoals.you')
        : e.changedByName || t('trainingGoals.deletedUser');
    const role =
      e.source === 'coach' || e.source === 'admin' ? ` (${t(`trainingGoals.source_${e.source}`)})` : '';
    return name + role;
  };
  return (
    <ul className="vk-goal-log" data-testid="goal-log">
      {log.data.map((e) => {
        const changes = goalChanges(e.before, e.after);
        return (
          <li key={e.id}>
            <span className="vk-goal-log-head">
              <strong>{who(e)}</strong> <span className="vk-muted">{formatDateTime(new Date(e.at))}</span>
            </span>
            {changes.length ? (
              <ul>
                {changes.map((c, i) => (
                  <li key={i}>{changeText(t, c)}</li>
                ))}
              </ul>
            ) : (
              <span className="vk-muted">{t('trainingGoals.noVisibleChanges')}</span>
            )}
          </li>
        );
      })}
    </ul>
  );
}

export function GoalsPage() {
  const t = useT();
  usePageTitle(t('trainingGoals.title'));
  const { prefs, setPrefs } = usePrefs();
  const log = useQuery(goalsLogRead);
  const client = useQueryClient();
  // Leaving the page brings today's record up to the goals set here.
  useEffect(() => () => void client.invalidateQueries({ queryKey: queryKeys.training.today }), [client]);
  return (
    <div className="vk-page vk-training" data-testid="goals-page">
      <p>
        <Link to="/training">← {t('trainingGoals.back')}</Link>
      </p>
      <h1>{t('trainingGoals.title')}</h1>
      <section className="vk-panel">
        <GoalsEditor goals={prefs.trainingGoals} onChange={(trainingGoals) => setPrefs({ trainingGoals })} />
      </section>
      <section className="vk-panel" aria-labelledby="vk-goal-log-title">
        <h2 id="vk-goal-log-title">{t('trainingGoals.history')}</h2>
        <GoalHistory log={log} />
      </section>
    </div>
  );
}
