// The coach's page of one student (`/coach/students/:id`): today's training against their goals, the
// last weeks' activity, their training collections, their goals (set by the coach in a dialog) with
// the history of changes, their self-reviews, and a notice for them alone.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { Link, useParams } from 'react-router-dom';
import { studentFollowUpApi } from '../core/api/coaching';
import { useT } from '../core/i18n';
import { queryKeys } from '../core/queries';
import { errorText } from '../kit/errorText';
import { usePageTitle } from '../kit/pageTitle';
import { CATEGORIES } from '../training/progress';
import { GoalHistory } from '../training/plan/GoalsPage';
import { categoryLabel } from '../training/plan/TodayPlan';
import { GoalsDialog, readGoals } from './GoalsDialog';
import { NoticeForm } from './NoticeForm';
import { change, relationsRead, studentReads, type SelfReviewItem } from './queries';
import { reviewEntries, type Answer } from '../games/page/actions/selfReviewItems';
import { activitySummary, studentsOf } from './rules';
import './coaching.css';

function Today({ id }: { id: string }) {
  const t = useT();
  const progress = useQuery(studentReads(id).progress);
  const activity = useQuery(studentReads(id).activity);
  if (progress.error) return <p className="vk-error">{errorText(progress.error)}</p>;
  const today = progress.data?.today;
  const summary = activitySummary(activity.data ?? [], new Date());
  return (
    <section className="vk-card" data-testid="student-today">
      <h2>{t('coaching.student.today')}</h2>
      {today ? (
        <>
          <p data-testid="student-today-count">
            {today.goal > 0
              ? t('coaching.student.countOfGoal', { count: today.count, goal: today.goal })
              : t('coaching.student.count', { count: today.count })}
          </p>
          <ul className="vk-coach-list">
            {CATEGORIES.filter(
              (c) => (today.byCategory[c]?.count ?? 0) > 0 || (today.byCategory[c]?.goal ?? 0) > 0,
            ).map((c) => (
              <li key={c} className="vk-coach-row">
                <span className="vk-coach-name">{categoryLabel(t, c)}</span>
                <span>
                  {today.byCategory[c]!.count}
                  {today.byCategory[c]!.goal > 0 ? ` / ${today.byCategory[c]!.goal}` : ''}
                </span>
              </li>
            ))}
          </ul>
        </>
      ) : null}
      <p className="vk-muted" data-testid="student-activity">
        {t('coaching.student.activity', { days: summary.daysLast30, count: summary.unitsLastYear })}
      </p>
    </section>
  );
}

function Collections({ id }: { id: string }) {
  const t = useT();
  const collections = useQuery(studentReads(id).progress).data?.collections ?? [];
  return (
    <section className="vk-card" data-testid="student-collections">
      <h2>{t('coaching.student.collections')}</h2>
      {collections.length === 0 ? <p className="vk-muted">{t('coaching.student.noCollections')}</p> : null}
      <ul className="vk-coach-list">
        {collections.map((c) => (
          <li key={c.id} className="vk-coach-row">
            <span className="vk-coach-name">{c.name}</span>
            <span className="vk-muted">
              {t('coaching.student.collectionCounts', {
                games: c.gameCount,
                mastered: c.masteredCount,
                learning: c.learningCount,
                due: c.dueCount,
              })}
            </span>
          </li>
        ))}
      </ul>
    </section>
  );
}

function Goals({ id, name }: { id: string; name: string }) {
  const t = useT();
  const reads = studentReads(id);
  const goals = useQuery(reads.goals);
  const log = useQuery(reads.goalsLog);
  const [editing, setEditing] = useState(false);
  const shown = readGoals(goals.data);
  return (
    <section className="vk-card" data-testid="student-goals">
      <div className="vk-row">
        <h2>{t('coaching.student.goals')}</h2>
        <button
          type="button"
          disabled={!goals.data}
          data-testid="student-goals-edit"
          onClick={() => setEditing(true)}
        >
          {t('coaching.student.setGoals')}
        </button>
      </div>
      {goals.error ? <p className="vk-error">{errorText(goals.error)}</p> : null}
      <p data-testid="student-goals-summary">
        {shown.daily > 0
          ? t('coaching.student.dailyGoal', { count: shown.daily })
          : t('coaching.student.noGoal')}
        {shown.daysPerWeek > 0 ? ` · ${t('coaching.student.daysPerWeek', { count: shown.daysPerWeek })}` : ''}
      </p>
      <h3>{t('trainingGoals.history')}</h3>
      <GoalHistory log={log} />
      {editing ? (
        <GoalsDialog
          title={t('coaching.student.goalsOf', { name })}
          initial={goals.data}
          onClose={() => setEditing(false)}
          onSave={(next) => change(() => studentFollowUpApi.setGoals(id, { ...next }))}
        />
      ) : null}
    </section>
  );
}

function ReviewAnswers({ studentId, review }: { studentId: string; review: SelfReviewItem }) {
  const t = useT();
  const full = useQuery({
    queryKey: queryKeys.coaching.studentReview(studentId, review.id),
    queryFn: () => studentFollowUpApi.selfReview(studentId, review.id) as Promise<SelfReviewItem>,
  });
  const answers = reviewEntries((full.data?.answers ?? {}) as Record<string, Answer>);
  if (full.error) return <p className="vk-error">{errorText(full.error)}</p>;
  if (full.data && !answers.length) return <p className="vk-muted">{t('coaching.student.noAnswers')}</p>;
  return (
    <dl className="vk-coach-answers" data-testid="student-review-answers">
      {answers.map(({ key, item, answer: a }) => {
        // The checklist's own words; an item it no longer has shows as stored.
        const option = (o: string) =>
          item && item.kind !== 'text' && item.options.includes(o) ? t(`game.selfReview.options.${o}`) : o;
        return (
          <div key={key}>
            <dt>{item ? t(`game.selfReview.items.${key}.q`) : key}</dt>
            <dd>
              {[a.text, a.choice && option(a.choice), ...(a.choices ?? []).map(option), a.done ? '✓' : '']
                .filter(Boolean)
                .join(' · ')}
            </dd>
          </div>
        );
      })}
    </dl>
  );
}

function Reviews({ id }: { id: string }) {
  const t = useT();
  const reviews = useQuery(studentReads(id).reviews).data ?? [];
  const [open, setOpen] = useState<string | null>(null);
  return (
    <section className="vk-card" data-testid="student-reviews">
      <h2>{t('coaching.student.reviews')}</h2>
      {reviews.length === 0 ? <p className="vk-muted">{t('coaching.student.noReviews')}</p> : null}
      <ul className="vk-coach-list">
        {reviews.map((r) => (
          <li key={r.id}>
            <button
              type="button"
              className="vk-link"
              aria-expanded={open === r.id}
              onClick={() => setOpen(open === r.id ? null : r.id)}
            >
              {r.white} – {r.black} {r.result}
            </button>{' '}
            <span className="vk-muted">
              {[r.event, r.date, r.collectionName].filter(Boolean).join(' · ')}
              {r.completedAt ? ` · ${t('coaching.student.reviewDone')}` : ''}
            </span>
            {open === r.id ? <ReviewAnswers studentId={id} review={r} /> : null}
          </li>
        ))}
      </ul>
    </section>
  );
}

export function StudentPage() {
  const t = useT();
  const { id = '' } = useParams();
  const relations = useQuery(relationsRead);
  const relation = studentsOf(relations.data ?? []).find((r) => r.otherId === id && r.status === 'accepted');
  const name = relation?.otherName ?? '';
  usePageTitle(name || t('coaching.students'));
  return (
    <div className="vk-page vk-coaching" data-testid="student-page">
      <p>
        <Link to="/coach">← {t('nav.menu.coachDashboard')}</Link>
      </p>
      <h1>{name}</h1>
      {relations.isSuccess && !relation ? (
        <p className="vk-error">{t('coaching.student.notYours')}</p>
      ) : (
        <div className="vk-coach-columns">
          <div>
            <Today id={id} />
            <Goals id={id} name={name} />
            <section className="vk-card" data-testid="student-notice">
              <h2>{t('coaching.notices.toStudent')}</h2>
              <NoticeForm studentId={id} sendLabel={t('coaching.send')} />
            </section>
          </div>
          <div>
            <Collections id={id} />
            <Reviews id={id} />
          </div>
        </div>
      )}
    </div>
  );
}
