// A player's report over the games the user reads: openings by colour with the player's score,
// results by year, the Elo the games give month by month, the most frequent opponents and the best
// wins.
import { useQuery } from '@tanstack/react-query';
import { Link, useNavigate } from 'react-router-dom';
import { playersApi } from '../core/api/players';
import { useT } from '../core/i18n';
import { queryKeys } from '../core/queries';
import { errorText } from '../kit/errorText';
import { GamesTable } from './GamesTable';
import { curvePoints, type OpeningRow, type Report } from './playerRules';
import { openingRows, ScoreTable } from './ScoreTable';

const CURVE_WIDTH = 480;
const CURVE_HEIGHT = 120;

export function PlayerReport({ id }: { id: string }) {
  const t = useT();
  const navigate = useNavigate();
  const report = useQuery({
    queryKey: queryKeys.players.report(id),
    queryFn: () => playersApi.report(id) as Promise<Report>,
  });
  if (report.isError) return <p className="vk-error">{errorText(report.error)}</p>;
  const r = report.data;
  if (!r) return <div className="vk-spinner" />;
  return (
    <section className="vk-player-report" data-testid="player-report">
      <h2>{t('players.report.title')}</h2>
      <div className="vk-player-columns">
        {(['white', 'black'] as const).map((side) => (
          <Openings key={side} side={side} rows={r.openings[side]} />
        ))}
      </div>
      <h3>{t('players.report.years')}</h3>
      <ScoreTable
        heading={t('players.col.year')}
        testId="report-years"
        rows={r.years.map((y) => ({
          key: String(y.year),
          label: y.year,
          games: y.games,
          score: y.score,
          record: y,
        }))}
      />
      <h3>{t('players.report.elo')}</h3>
      <EloCurve curve={r.eloCurve} />
      <h3>{t('players.report.opponents')}</h3>
      <ScoreTable
        heading={t('players.col.opponent')}
        testId="report-opponents"
        rows={r.opponents.map((o) => ({
          key: o.id ?? `name:${o.name}`,
          label: o.id ? <Link to={`/players/${o.id}`}>{o.name}</Link> : o.name,
          games: o.games,
          score: o.score,
          record: o,
        }))}
      />
      <h3>{t('players.report.bestWins')}</h3>
      <GamesTable games={r.bestWins} onOpen={(path) => navigate(path)} />
    </section>
  );
}

function Openings({ side, rows }: { side: 'white' | 'black'; rows: OpeningRow[] }) {
  const t = useT();
  return (
    <div data-testid={`report-openings-${side}`}>
      <h3>{t(side === 'white' ? 'players.report.asWhite' : 'players.report.asBlack')}</h3>
      <ScoreTable heading={t('players.col.opening')} rows={openingRows(rows)} />
    </div>
  );
}

function EloCurve({ curve }: { curve: Report['eloCurve'] }) {
  const t = useT();
  if (!curve.length) return <p className="vk-muted">{t('players.report.noElo')}</p>;
  const points = curvePoints(curve, CURVE_WIDTH, CURVE_HEIGHT);
  const elos = curve.map((p) => p.elo);
  const first = curve[0]!;
  const last = curve[curve.length - 1]!;
  return (
    <figure className="vk-elo-curve" data-testid="report-elo">
      <svg
        viewBox={`-6 -6 ${CURVE_WIDTH + 12} ${CURVE_HEIGHT + 12}`}
        role="img"
        aria-label={t('players.report.eloRange', {
          from: first.month,
          to: last.month,
          low: String(Math.min(...elos)),
          high: String(Math.max(...elos)),
        })}
      >
        <polyline points={points.map((p) => `${p.x},${p.y}`).join(' ')} />
        {points.map((p, i) => (
          <circle key={curve[i]!.month} cx={p.x} cy={p.y} r={3}>
            <title>{`${curve[i]!.month}: ${curve[i]!.elo}`}</title>
          </circle>
        ))}
      </svg>
      <figcaption className="vk-muted">
        {first.month} · {first.elo} → {last.month} · {last.elo}
      </figcaption>
    </figure>
  );
}
