// Beside the board: the game's training record (state, attempts, moves found, next review) and its
// exclusion. An excluded game offers the next game to train instead.
import { memo, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { trainingApi, type TrainingRecord } from '../../core/api/training';
import { formatDateTime, formatNumber, useT } from '../../core/i18n';
import { errorText } from '../../kit/errorText';
import { useAction } from '../../kit/useAction';
import { recordChanged } from '../queries';
import { percent } from './StartDialog';

export const TrainingStatus = memo(function TrainingStatus({
  gameId,
  record,
  collectionId,
  category,
  onRecord,
}: {
  gameId: string;
  collectionId: string | null;
  record: TrainingRecord;
  category: string | null;
  onRecord: (record: TrainingRecord) => void;
}) {
  const t = useT();
  const navigate = useNavigate();
  const { busy, error, run } = useAction();
  const [noOther, setNoOther] = useState(false);
  const asked = record.totalCorrectMoves + record.totalWrongMoves;
  const due = record.dueDate ? new Date(record.dueDate) : null;

  const setExcluded = (excluded: boolean) =>
    run(async () => {
      const answer = await trainingApi.setExcluded(gameId, excluded);
      onRecord(answer);
      recordChanged(collectionId, answer);
    }, errorText);

  // The next game due in the same kind of collection, else in any; never this one.
  const skip = () =>
    run(async () => {
      const ask = async (cat?: string) =>
        ((await trainingApi.nextDue(cat)) as { gameId?: unknown } | null)?.gameId ?? null;
      let next = category ? await ask(category) : null;
      if (next === null || String(next) === gameId) next = await ask();
      if (next === null || String(next) === gameId) return setNoOther(true);
      navigate(`/training/${String(next)}`);
    }, errorText);

  return (
    <section className="vk-trainer-status" data-testid="trainer-status">
      <p>
        <strong data-testid="trainer-state">{t(`trainer.state.${record.state}`)}</strong>
        {' · '}
        {t('trainer.attempts', { count: formatNumber(record.attempts) })}
      </p>
      {asked > 0 ? (
        <p>
          {t('trainer.movesAsked', {
            pct: percent(record.totalCorrectMoves, asked),
            ok: formatNumber(record.totalCorrectMoves),
            total: formatNumber(asked),
          })}
        </p>
      ) : null}
      {due && record.attempts > 0 ? (
        <p data-testid="trainer-due">{t('trainer.nextReview', { date: formatDateTime(due) })}</p>
      ) : null}
      <label className="vk-trainer-exclude">
        <input
          type="checkbox"
          checked={record.excluded}
          disabled={busy}
          onChange={(e) => void setExcluded(e.target.checked)}
          data-testid="trainer-exclude"
        />{' '}
        {t('trainer.exclude')} <span className="vk-muted">{t('trainer.excludeNote')}</span>
      </label>
      {record.excluded ? (
        <div className="vk-actions">
          <button type="button" onClick={() => void skip()} disabled={busy} data-testid="trainer-skip">
            {t('trainer.skipToNext')}
          </button>
        </div>
      ) : null}
      {noOther ? (
        <p className="vk-muted" role="status" data-testid="trainer-no-other">
          {t('trainer.noOtherGame')}
        </p>
      ) : null}
      {error ? (
        <p className="vk-error" role="alert">
          {error}
        </p>
      ) : null}
    </section>
  );
});
