// The Lichess opening explorer's answer for the position, beside the reference database's.
import { useQuery } from '@tanstack/react-query';
import { useRef } from 'react';
import { Link } from 'react-router-dom';
import { LichessError } from '../../core/api/misc';
import { useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import { notationClass, userSan } from '../../notation/display';
import { countText, percent } from './explorerRules';
import { useWidthLayout } from './useGameColumns';
import { ResultsBar } from './MovesTable';
import { lichessRead } from './queries';

export function LichessPanel({ fen, onPlay }: { fen: string; onPlay: (san: string) => void }) {
  const t = useT();
  const { prefs } = usePrefs();
  const answer = useQuery(lichessRead(fen));
  const box = useRef<HTMLElement>(null);
  const compact = useWidthLayout(box) === 'compact';
  const data = answer.data;
  const total = data ? data.white + data.draws + data.black : 0;
  const needsToken = answer.error instanceof LichessError && answer.error.status === 401;
  return (
    <section ref={box} className="vk-ref-lichess" data-testid="ref-lichess">
      <header className="vk-row">
        <strong>{t('ref.lichess.title')}</strong>
        {data && <span className="vk-muted">{countText(total, compact)}</span>}
      </header>
      {needsToken ? (
        <p className="vk-warning" data-testid="ref-lichess-token">
          {t('ref.lichess.tokenNeeded')}{' '}
          <Link to="/settings?section=engine">{t('ref.lichess.settings')}</Link>
        </p>
      ) : answer.isError ? (
        <p className="vk-muted">–</p>
      ) : data ? (
        <>
          {data.opening?.name && (
            <p className="vk-muted">
              {data.opening.eco} {data.opening.name}
            </p>
          )}
          <ResultsBar white={data.white} draws={data.draws} black={data.black} />
          <table className="vk-table vk-ref-moves">
            <tbody>
              {data.moves.map((m) => {
                const count = m.white + m.draws + m.black;
                return (
                  <tr key={m.san}>
                    <td>
                      <button
                        type="button"
                        className={`vk-link ${notationClass(prefs)}`}
                        onClick={() => onPlay(m.san)}
                      >
                        {userSan(m.san, prefs)}
                      </button>
                    </td>
                    <td className="vk-ref-count">
                      {countText(count, compact)} <span className="vk-muted">{percent(count, total)}%</span>
                    </td>
                    <td>
                      <ResultsBar white={m.white} draws={m.draws} black={m.black} />
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </>
      ) : answer.isPending ? (
        <p className="vk-muted">{t('ref.searching')}</p>
      ) : (
        <p className="vk-muted">–</p>
      )}
    </section>
  );
}
