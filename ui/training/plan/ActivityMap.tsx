// A year of training (three months on narrow windows) as squares shaded by the day's share of the
// busiest day, with the streaks and the material's totals beside it.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import type { OverviewCollection, TodayRecord } from '../../core/api/training';
import { useLanguage, useT } from '../../core/i18n';
import { shade, streaks } from '../progress';
import { activityRead } from '../queries';
import { activityGrid, localDay } from './rules';

const CELL_PX = 14;
const NARROW_PX = 1024;

function useNarrow() {
  const [narrow, setNarrow] = useState(() => window.innerWidth < NARROW_PX);
  useEffect(() => {
    const resize = () => setNarrow(window.innerWidth < NARROW_PX);
    window.addEventListener('resize', resize);
    return () => window.removeEventListener('resize', resize);
  }, []);
  return narrow;
}

export function ActivityMap({ record, overview }: { record?: TodayRecord; overview?: OverviewCollection[] }) {
  const t = useT();
  const language = useLanguage();
  const activity = useQuery(activityRead);
  const narrow = useNarrow();
  const today = localDay();
  const days = activity.data ?? [];
  const grid = activityGrid(days, today, narrow ? 91 : 365, CELL_PX);
  const s = streaks(days, today);
  const month = new Intl.DateTimeFormat(language, { month: 'short', timeZone: 'UTC' });
  const weekday = new Intl.DateTimeFormat(language, { weekday: 'short', timeZone: 'UTC' });
  const total = (f: (c: OverviewCollection) => number) =>
    (overview ?? []).reduce((n, c) => n + (f(c) ?? 0), 0);
  const facts: [string, number][] = [
    [t('trainingHub.bestStreak'), s.best],
    [t('trainingHub.daysTrained'), s.activeDays],
    [t('trainingHub.bestDay'), s.bestDay],
    [t('trainingHub.mastered'), total((c) => c.masteredCount)],
    [t('trainingHub.learning'), total((c) => c.learningCount)],
    [t('trainingHub.due'), total((c) => c.dueCount)],
    [t('trainingHub.games'), total((c) => c.gameCount)],
    [t('trainingHub.correctToday'), record?.successes ?? 0],
    [t('trainingHub.wrongToday'), record?.failures ?? 0],
  ];
  return (
    <section className="vk-panel vk-activity" aria-labelledby="vk-activity-title">
      <h2 id="vk-activity-title">{t('trainingHub.activity')}</h2>
      <p className="vk-muted" data-testid="activity-caption">
        {t(narrow ? 'trainingHub.activity3m' : 'trainingHub.activityYear', { count: grid.total })}
      </p>
      <div className="vk-activity-body">
        <div className="vk-activity-map" style={{ ['--vk-cell' as string]: `${CELL_PX}px` }}>
          <div className="vk-activity-months" aria-hidden="true">
            {grid.months.map((m) => (
              <span key={m.column} style={{ insetInlineStart: m.column * CELL_PX }}>
                {month.format(new Date(Date.UTC(2026, m.month - 1, 1)))}
              </span>
            ))}
          </div>
          <div className="vk-activity-grid">
            <div className="vk-activity-weekdays" aria-hidden="true">
              {[0, 1, 2, 3, 4, 5, 6].map((d) => (
                // Monday, Wednesday and Friday are named; 2026-01-04 is a Sunday.
                <span key={d}>
                  {d % 2 === 1 && d < 6 ? weekday.format(new Date(Date.UTC(2026, 0, 4 + d))) : ''}
                </span>
              ))}
            </div>
            {grid.weeks.map((week, i) => (
              <div key={i} className="vk-activity-week">
                {week.map((cell, d) =>
                  cell ? (
                    <span
                      key={d}
                      className="vk-activity-day"
                      data-level={shade(cell.count, grid.busiest)}
                      data-date={cell.date}
                      title={t('trainingHub.dayTip', { date: cell.date, count: cell.count })}
                    />
                  ) : (
                    <span key={d} className="vk-activity-day vk-activity-out" />
                  ),
                )}
              </div>
            ))}
          </div>
        </div>
        <dl className="vk-activity-facts">
          {facts.map(([label, value]) => (
            <div key={label}>
              <dt>{label}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
      </div>
    </section>
  );
}
