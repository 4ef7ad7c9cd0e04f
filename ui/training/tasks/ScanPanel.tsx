// "Search a collection": its games held against the user's repertoire, in an optional range of game
// dates; a search cut short offers to carry on from where it stopped.
import { useState } from 'react';
import { repertoireTasksApi, type ScanRequest, type ScanResult } from '../../core/api/repertoireTasks';
import { formatNumber, useT } from '../../core/i18n';
import { errorText } from '../../kit/errorText';
import { useAction } from '../../kit/useAction';
import { useCollections } from '../../games/collections/queries';
import { CollectionChoice } from './CollectionChoice';
import { refreshTasks } from './queries';
import { scanDatesProblem, scanSummary } from './rules';

export function ScanPanel({ onClose }: { onClose: () => void }) {
  const t = useT();
  const collections = useCollections();
  const [collectionId, setCollectionId] = useState('');
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');
  const [result, setResult] = useState<ScanResult | null>(null);
  const action = useAction();
  const offered = (collections.data ?? []).filter((c) => c.historyYear == null && !c.isReference);

  const search = (dateTo: string) => {
    const problem = scanDatesProblem(from, dateTo);
    if (problem) return action.setError(t(problem));
    setTo(dateTo);
    setResult(null);
    const body: ScanRequest = { collectionId };
    if (from) body.dateFrom = from;
    if (dateTo) body.dateTo = dateTo;
    void action.run(async () => {
      setResult(await repertoireTasksApi.scan(body));
      refreshTasks();
    }, errorText);
  };

  return (
    <section className="vk-panel vk-tasks-scan" data-testid="scan-panel">
      <h2>{t('repertoireTasks.scan.button')}</h2>
      <div className="vk-tasks-scan-fields">
        <CollectionChoice
          label={t('repertoireTasks.scan.collection')}
          collections={offered}
          value={collectionId}
          onChange={setCollectionId}
          testId="scan-collection"
        />
        <label>
          {t('repertoireTasks.scan.from')}{' '}
          <input type="date" value={from} onChange={(e) => setFrom(e.target.value)} data-testid="scan-from" />
        </label>
        <label>
          {t('repertoireTasks.scan.to')}{' '}
          <input type="date" value={to} onChange={(e) => setTo(e.target.value)} data-testid="scan-to" />
        </label>
      </div>
      <p className="vk-hint">{t('repertoireTasks.scan.datesHint')}</p>
      <div className="vk-actions">
        <button
          type="button"
          className="vk-primary"
          disabled={!collectionId || action.busy}
          onClick={() => search(to)}
          data-testid="scan-run"
        >
          {t('repertoireTasks.scan.run')}
        </button>
        <button type="button" onClick={onClose}>
          {t('common.close')}
        </button>
      </div>
      {action.busy ? (
        <p role="status" className="vk-muted" data-testid="scan-running">
          {t('repertoireTasks.scan.running')}
        </p>
      ) : null}
      {action.error ? (
        <p className="vk-error" data-testid="scan-error">
          {action.error}
        </p>
      ) : null}
      {result ? <ScanAnswer result={result} onContinue={search} /> : null}
    </section>
  );
}

function ScanAnswer({ result, onContinue }: { result: ScanResult; onContinue: (dateTo: string) => void }) {
  const t = useT();
  const summary = scanSummary(result);
  if (summary.kind === 'empty')
    return (
      <p className="vk-muted" data-testid="scan-result">
        {t(
          summary.reason === 'noGames' ? 'repertoireTasks.scan.noGames' : 'repertoireTasks.scan.noRepertoire',
        )}
      </p>
    );
  const figures: [string, number][] = [
    [t('repertoireTasks.scan.checked'), result.scanned],
    [t('repertoireTasks.scan.matches', { depth: result.depth }), result.matches],
    [t('repertoireTasks.scan.created'), result.created],
    ...(summary.deviations
      ? ([
          [t('repertoireTasks.scan.deviations'), result.deviations],
          [t('repertoireTasks.scan.deviationsCreated'), result.deviationsCreated],
          [t('repertoireTasks.scan.deviationsBumped'), result.deviationsBumped],
        ] as [string, number][])
      : []),
  ];
  return (
    <div data-testid="scan-result">
      <dl className="vk-tasks-figures">
        {figures.map(([label, value]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd>{formatNumber(value)}</dd>
          </div>
        ))}
      </dl>
      {summary.noNames ? <p className="vk-warning">{t('repertoireTasks.scan.noNames')}</p> : null}
      {summary.continueTo ? (
        <p className="vk-hint" data-testid="scan-truncated">
          {t('repertoireTasks.scan.truncated', {
            scanned: formatNumber(result.scanned),
            total: formatNumber(result.total),
            date: summary.continueTo,
          })}{' '}
          <button type="button" onClick={() => onContinue(summary.continueTo!)} data-testid="scan-continue">
            {t('repertoireTasks.scan.continue')}
          </button>
        </p>
      ) : null}
    </div>
  );
}
