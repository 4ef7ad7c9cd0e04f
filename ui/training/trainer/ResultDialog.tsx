// The end of a drill: the local result (shown whether or not the attempt reached the server), a
// failed save kept with "Retry", and where to go next.
import { useQuery } from '@tanstack/react-query';
import { useNavigate } from 'react-router-dom';
import { collectionsApi } from '../../core/api/collections';
import { trainingApi } from '../../core/api/training';
import { formatNumber, useT } from '../../core/i18n';
import { queryKeys } from '../../core/queries';
import { Dialog } from '../../kit/Dialog';
import { errorText } from '../../kit/errorText';
import { useAction } from '../../kit/useAction';
import { settleTask } from '../tasks/queries';
import { nextGame } from './nextGame';
import { percent } from './StartDialog';

export type Delivery = 'none' | 'sending' | 'saved' | 'failed';

export interface RunResult {
  done: number;
  total: number;
  correct: number;
  wrong: number;
  allReached: boolean;
}

export function ResultDialog({
  gameId,
  collectionId,
  reviewTaskId,
  result,
  delivery,
  onRetry,
  onRepeat,
}: {
  gameId: string;
  collectionId: string | null;
  reviewTaskId: string | null;
  result: RunResult;
  delivery: Delivery;
  onRetry: () => void;
  onRepeat: () => void;
}) {
  const t = useT();
  const navigate = useNavigate();
  const { busy, error, run } = useAction();
  const next = useQuery({
    queryKey: queryKeys.training.nextInCollection(collectionId, gameId),
    enabled: !!collectionId && !reviewTaskId,
    queryFn: async () => {
      const [list, records] = await Promise.all([
        collectionsApi.games(collectionId!, { sortBy: 'gameDate', sortDir: 'desc', limit: 200, page: 1 }),
        trainingApi.collection(collectionId!),
      ]);
      return nextGame(list.games ?? [], records ?? {}, gameId);
    },
  });
  const { done, total, correct, wrong, allReached } = result;
  const text =
    allReached && wrong === 0
      ? t('trainer.perfect')
      : allReached
        ? t('trainer.allWithErrors', { count: wrong })
        : `${t('trainer.trainedOf', { done: formatNumber(done), total: formatNumber(total) })}${
            wrong > 0 ? ` ${t('trainer.madeErrors', { count: wrong })}` : ''
          }`;
  const markDone = () =>
    run(async () => {
      await settleTask(reviewTaskId!, 'done');
      navigate('/repertoire');
    }, errorText);

  return (
    <Dialog
      title={allReached ? t('trainer.completedTitle') : t('trainer.endedTitle')}
      testId="trainer-result"
      wide
      error={error}
    >
      <p data-testid="trainer-result-text">{text}</p>
      <dl className="vk-trainer-figures">
        <dt>{t('trainer.correctLabel')}</dt>
        <dd data-testid="trainer-result-correct">{formatNumber(correct)}</dd>
        <dt>{t('trainer.errorsLabel')}</dt>
        <dd data-testid="trainer-result-errors">{formatNumber(wrong)}</dd>
        <dt>{t('trainer.linesTrained')}</dt>
        <dd data-testid="trainer-result-lines">
          {t('trainer.linesValue', {
            done: formatNumber(done),
            total: formatNumber(total),
            pct: percent(done, total),
          })}
        </dd>
      </dl>
      {delivery === 'sending' ? (
        <p className="vk-muted" role="status">
          {t('trainer.saving')}
        </p>
      ) : null}
      {delivery === 'failed' ? (
        <p className="vk-error" role="alert" data-testid="trainer-save-failed">
          {t('trainer.saveFailed')}{' '}
          <button type="button" onClick={onRetry} data-testid="trainer-retry">
            {t('trainer.retry')}
          </button>
        </p>
      ) : null}
      <div className="vk-trainer-next">
        <button type="button" onClick={onRepeat} data-testid="trainer-repeat">
          {t('trainer.repeat')}
        </button>
        {reviewTaskId ? (
          <button
            type="button"
            className="vk-primary"
            disabled={busy || delivery !== 'saved'}
            onClick={() => void markDone()}
            data-testid="trainer-mark-done"
          >
            {t('trainer.markDone')}
          </button>
        ) : next.data ? (
          <button
            type="button"
            className="vk-primary"
            onClick={() => navigate(`/training/${next.data}`)}
            data-testid="trainer-next-game"
          >
            {t('trainer.nextGame')}
          </button>
        ) : null}
        <button type="button" onClick={() => navigate(`/games/${gameId}`)} data-testid="trainer-review-line">
          {t('trainer.reviewLine')}
        </button>
        <button
          type="button"
          onClick={() => navigate(reviewTaskId ? '/repertoire' : '/training')}
          data-testid="trainer-back"
        >
          {reviewTaskId ? t('trainer.backToTasks') : t('trainer.backToDashboard')}
        </button>
        {collectionId ? (
          <button type="button" onClick={() => navigate(`/collections/${collectionId}`)}>
            {t('trainer.backToCollection')}
          </button>
        ) : null}
      </div>
    </Dialog>
  );
}
