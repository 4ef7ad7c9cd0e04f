// The header's badge: the attempts left today while there is a goal, opening "Today's training".
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { useT } from '../../core/i18n';
import { Dialog } from '../../kit/Dialog';
import { badgeText, dayAchieved, effectiveProgress, pendingCategories, percentDone } from '../progress';
import { todayRead } from '../queries';
import { TodayPlan } from './TodayPlan';
import './training.css';

export function TodayBadge() {
  const t = useT();
  const [open, setOpen] = useState(false);
  const today = useQuery(todayRead);
  const record = today.data;
  const text = record ? badgeText(record) : null;
  if (!record || text === null) return null;
  const done = dayAchieved(record);
  const left = pendingCategories(record).length;
  const { count, goal } = effectiveProgress(record);
  const title = done
    ? t('homeIcons.trainingDone')
    : t('homeIcons.training', { count: Math.max(0, goal - count) });
  return (
    <>
      <button
        type="button"
        className={done ? 'vk-today-badge vk-today-done' : 'vk-today-badge'}
        title={title}
        aria-label={title}
        data-testid="today-badge"
        onClick={() => setOpen(true)}
      >
        {text}
      </button>
      {open ? (
        <Dialog
          title={t('trainToday.title')}
          onClose={() => setOpen(false)}
          dismiss="close"
          testId="today-dialog"
        >
          <p className="vk-muted">
            {done
              ? t('trainToday.hintDone')
              : goal > 0 && left > 0
                ? t('trainToday.hintLeft', { count: left })
                : goal > 0
                  ? t('trainingHub.heroLeft', { count: Math.max(0, goal - count) })
                  : t('trainToday.hintNoGoals')}
          </p>
          <div className="vk-row">
            <span>{t('trainToday.total')}</span>
            <span data-testid="today-total">
              {count} / {goal}
            </span>
          </div>
          <div
            className="vk-plan-bar"
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={percentDone(record)}
          >
            <span style={{ width: `${percentDone(record)}%` }} />
          </div>
          <TodayPlan onLeave={() => setOpen(false)} goalsLink />
        </Dialog>
      ) : null}
    </>
  );
}
