// The end of a session or a test: right and wrong, one row per exercise, and where to go next.
import { Link } from 'react-router-dom';
import { formatNumber, useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import { sanInText } from '../../notation/format';
import type { DrillKind } from './DrillPage';
import { playersName, summary, type DrillResult } from './session';

export function DrillSummary({
  kind,
  test,
  results,
  collectionId,
  onAgain,
  onRepeatTest,
  onSolution,
}: {
  kind: DrillKind;
  test: boolean;
  results: DrillResult[];
  collectionId: string;
  onAgain: () => void;
  onRepeatTest: () => void;
  onSolution: (r: DrillResult) => void;
}) {
  const t = useT();
  const { prefs } = usePrefs();
  const { ok, wrong, total, pct } = summary(results);
  const figures = { ok: formatNumber(ok), total: formatNumber(total), pct: formatNumber(pct) };
  const tiles =
    kind === 'strategy'
      ? ['drill.strategy.knew', 'drill.strategy.didntKnow']
      : ['drill.correct', 'drill.errors'];
  return (
    <section className="vk-drill-summary" data-testid="drill-summary">
      <h2>{test ? t('drillTest.resultTitle') : t('drill.sessionDone')}</h2>
      <p data-testid="drill-summary-text">
        {test ? t('drillTest.resultText', figures) : t('drill.sessionText', figures)}
      </p>
      <div className="vk-drill-tiles">
        <div className="vk-drill-tile vk-drill-good" data-testid="drill-tile-right">
          <strong>{formatNumber(ok)}</strong>
          <span>{t(tiles[0]!)}</span>
        </div>
        <div className="vk-drill-tile vk-drill-bad" data-testid="drill-tile-wrong">
          <strong>{formatNumber(wrong)}</strong>
          <span>{t(tiles[1]!)}</span>
        </div>
      </div>
      {test ? <p className="vk-muted">{t('drillTest.clickHint')}</p> : null}
      <ol className="vk-drill-results">
        {results.map((r, i) => (
          <li key={`${r.gameId}:${i}`} data-testid="drill-result" data-success={r.success}>
            <span
              className={r.success ? 'vk-drill-good' : 'vk-drill-bad'}
              aria-label={r.success ? t('drill.correct') : t('drill.errors')}
            >
              {r.success ? '✓' : '✗'}
            </span>{' '}
            <span>{playersName(r.white, r.black) ?? t('drill.exerciseN', { n: formatNumber(i + 1) })}</span>
            {kind === 'exercise' && r.solvedOnAttempt ? (
              <span className="vk-muted" data-testid="drill-solved-on">
                {' '}
                {t('drill.solvedOnAttempt', { n: formatNumber(r.solvedOnAttempt) })}
              </span>
            ) : null}
            {kind === 'exercise' && !r.success ? (
              <span className="vk-muted" data-testid="drill-failed-move">
                {' '}
                {r.userPlayedSan ? sanInText(r.userPlayedSan, prefs.notation) : '?'} ≠{' '}
                {r.failedAtSan ? sanInText(r.failedAtSan, prefs.notation) : '?'}
              </span>
            ) : null}
            {test ? (
              <>
                {' '}
                <button
                  type="button"
                  className="vk-drill-link"
                  onClick={() => onSolution(r)}
                  data-testid="drill-solution"
                >
                  {t('drillTest.solution')}
                </button>
              </>
            ) : null}
          </li>
        ))}
      </ol>
      <div className="vk-row">
        {test ? (
          <>
            <button
              type="button"
              className="vk-primary"
              onClick={onRepeatTest}
              data-testid="drill-repeat-test"
            >
              {t('drillTest.repeat')}
            </button>
            <Link to={`/collections/${collectionId}`}>{t('drill.backToCollection')}</Link>
          </>
        ) : (
          <>
            <button type="button" className="vk-primary" onClick={onAgain} data-testid="drill-again">
              {t('drill.again')}
            </button>
            <Link to="/training">{t('drill.backToDashboard')}</Link>
          </>
        )}
      </div>
    </section>
  );
}
