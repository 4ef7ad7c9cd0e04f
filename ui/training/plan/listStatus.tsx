// Training in a repertoire's game list: each game's state and saved progress in its own column (due
// ones marked, excluded ones dimmed), and the row entries that exclude or include a game.
import { useQuery } from '@tanstack/react-query';
import type { Collection, GameSummary } from '../../core/api/collections';
import { trainingApi, type TrainingRecord } from '../../core/api/training';
import { useT } from '../../core/i18n';
import { notify } from '../../core/notices';
import { errorText } from '../../kit/errorText';
import type { MenuItem } from '../../kit/Menu';
import { collectionTrainingRead, recordChanged } from '../queries';
import { isDue, resumeProgress } from './rules';

const isRepertoire = (c: Collection | undefined) => !!c && !!(c.isRepertoireWhite || c.isRepertoireBlack);

// The training records of a repertoire's games; none for other collections.
export function useListTraining(collection: Collection | undefined) {
  const read = useQuery({
    ...collectionTrainingRead(collection?.id ?? ''),
    enabled: isRepertoire(collection),
  });
  return isRepertoire(collection) ? (read.data ?? {}) : null;
}

export function TrainStatus({
  record,
  onTrain,
}: {
  record: TrainingRecord | undefined;
  onTrain: (() => void) | null;
}) {
  const t = useT();
  if (record?.excluded)
    return <span className="vk-train-status vk-train-excluded">{t('collections.trainExcluded')}</span>;
  const progress = resumeProgress(record);
  const due = isDue(record);
  const text = [
    t(`collections.trainState_${record?.state ?? 'new'}`),
    progress ? `${progress.done}/${progress.total}` : '',
    due ? t('collections.trainDue') : '',
  ]
    .filter(Boolean)
    .join(' · ');
  const className = due ? 'vk-train-status vk-train-due' : 'vk-train-status';
  if (!onTrain) return <span className={className}>{text}</span>;
  return (
    <button type="button" className={`vk-link ${className}`} onClick={onTrain} data-testid="train-status">
      {text}
    </button>
  );
}

// "Mark as not trainable" or "Make trainable again" for a repertoire's own game.
export function exclusionEntry(
  g: GameSummary,
  collection: Collection,
  records: Record<string, TrainingRecord> | null,
  t: ReturnType<typeof useT>,
): MenuItem | false {
  if (!records || !isRepertoire(collection) || String(g.databaseId ?? collection.id) !== collection.id)
    return false;
  const excluded = !!records[g.id]?.excluded;
  return {
    label: t(excluded ? 'collections.includeTraining' : 'collections.excludeTraining'),
    testId: 'row-training-exclusion',
    onClick: () =>
      trainingApi
        .setExcluded(g.id, !excluded)
        .then((record) => recordChanged(collection.id, record))
        .catch((e) => notify.error(errorText(e))),
  };
}
