// The self-review checklist of one of the user's own games, saved 800 ms after each change.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useRef, useState } from 'react';
import { gamesApi } from '../../../core/api/index';
import type { GameRecord } from '../../../core/chess';
import { useT } from '../../../core/i18n';
import { Dialog } from '../../../kit/Dialog';
import { REVIEW_SECTIONS, setAnswer, type Answer } from './selfReviewItems';
import { queryKeys } from '../../../core/queries';

type Status = 'idle' | 'saving' | 'saved' | 'failed';
const TOTAL = REVIEW_SECTIONS.reduce((n, s) => n + s.items.length, 0);

export function SelfReviewDialog({ game, onClose }: { game: GameRecord; onClose: () => void }) {
  const t = useT();
  const client = useQueryClient();
  const record = useQuery({
    queryKey: queryKeys.game.selfReview(game.id),
    queryFn: () => gamesApi.selfReview(game.id),
  });
  const [answers, setAnswers] = useState<Record<string, Answer> | null>(null);
  const [completed, setCompleted] = useState(false);
  const [status, setStatus] = useState<Status>('idle');
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const state = useRef({ answers, completed, dirty: false });
  if (answers === null && record.data) {
    setAnswers(record.data.answers ?? {});
    setCompleted(!!record.data.completedAt);
  }

  const save = async () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const held = state.current;
    if (!held.dirty || !held.answers) return;
    setStatus('saving');
    try {
      await gamesApi.saveSelfReview(game.id, { answers: held.answers, completed: held.completed });
      state.current.dirty = false;
      setStatus('saved');
      void client.invalidateQueries({ queryKey: queryKeys.training.today });
    } catch {
      setStatus('failed');
    }
  };
  const change = (nextAnswers: Record<string, Answer>, nextCompleted = completed) => {
    setAnswers(nextAnswers);
    setCompleted(nextCompleted);
    state.current = { answers: nextAnswers, completed: nextCompleted, dirty: true };
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => void save(), 800);
  };
  const close = () => {
    void save();
    onClose();
  };

  const current = answers ?? {};
  const done = Object.values(current).filter((a) => a.done).length;
  return (
    <Dialog title={t('game.selfReview.button')} onClose={close} testId="self-review-dialog" wide>
      {record.error ? <p className="vk-error">{(record.error as Error).message}</p> : null}
      <div className="vk-progress" role="progressbar" aria-valuenow={done} aria-valuemax={TOTAL}>
        <div style={{ width: `${(done / TOTAL) * 100}%` }} />
      </div>
      <p className="vk-hint">
        {t('game.selfReview.progress', { done, total: TOTAL })}{' '}
        {completed && <strong>{t('game.selfReview.finishedBadge')}</strong>}
      </p>
      <div className="vk-review">
        {REVIEW_SECTIONS.map((section) => {
          const sectionDone = section.items.filter((i) => current[`${section.id}.${i.id}`]?.done).length;
          return (
            <section key={section.id}>
              <h3>
                {t(`game.selfReview.sections.${section.id}`)}{' '}
                <span className="vk-muted">
                  {sectionDone}/{section.items.length}
                </span>
              </h3>
              {section.items.map((item) => {
                const key = `${section.id}.${item.id}`;
                const a = current[key] ?? {};
                return (
                  <div key={key} className="vk-review-item">
                    <label className="vk-check">
                      <input
                        type="checkbox"
                        checked={!!a.done}
                        onChange={(e) => change(setAnswer(current, key, { done: e.target.checked }))}
                      />
                      {t(`game.selfReview.items.${key}.q`)}
                    </label>
                    {item.hint && <p className="vk-hint">{t(`game.selfReview.items.${key}.h`)}</p>}
                    {item.kind === 'text' && (
                      <textarea
                        rows={2}
                        value={a.text ?? ''}
                        onChange={(e) => change(setAnswer(current, key, { text: e.target.value }))}
                      />
                    )}
                    {item.kind !== 'text' && (
                      <div className="vk-choice">
                        {item.options.map((o) => {
                          const on = item.kind === 'choice' ? a.choice === o : (a.choices ?? []).includes(o);
                          return (
                            <button
                              key={o}
                              type="button"
                              aria-pressed={on}
                              onClick={() =>
                                change(
                                  setAnswer(
                                    current,
                                    key,
                                    item.kind === 'choice'
                                      ? { choice: on ? '' : o }
                                      : {
                                          choices: on
                                            ? (a.choices ?? []).filter((c) => c !== o)
                                            : [...(a.choices ?? []), o],
                                        },
                                  ),
                                )
                              }
                            >
                              {t(`game.selfReview.options.${o}`)}
                            </button>
                          );
                        })}
                      </div>
                    )}
                  </div>
                );
              })}
            </section>
          );
        })}
      </div>
      <footer className="vk-actions">
        <span className="vk-hint" data-testid="self-review-status">
          {status === 'saving'
            ? t('game.selfReview.saving')
            : status === 'saved'
              ? t('game.selfReview.saved')
              : status === 'failed'
                ? t('game.selfReview.failed')
                : ''}
        </span>
        <button type="button" onClick={() => change(current, !completed)}>
          {completed ? t('game.selfReview.reopen') : t('game.selfReview.finish')}
        </button>
        <button type="button" className="vk-primary" onClick={close}>
          {t('common.close')}
        </button>
      </footer>
    </Dialog>
  );
}
