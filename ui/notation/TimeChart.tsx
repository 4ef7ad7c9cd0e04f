// Time usage along the main line: each side's clock after its moves, and the imported evaluations.
import { useMemo } from 'react';
import type { NodeRecord } from '../core/chess';
import { useT } from '../core/i18n';
import { hms, moveNumberText, sanInText } from './format';
import { labelledMoveNumbers, nodeAtMoveNumber, timeChartData, type ChartPoint } from './timeChart';
import type { TreeIndex } from './tree';

const W = 320;
const H = 160;
const PAD = 24;

export function TimeChart({
  tree,
  notation,
  onPick,
  onClose,
}: {
  tree: TreeIndex;
  notation: 'san' | 'figurine';
  onPick: (node: NodeRecord) => void;
  onClose: () => void;
}) {
  const t = useT();
  const data = useMemo(() => timeChartData(tree), [tree]);
  if (!data) return null;
  const span = Math.max(1, data.lastMoveNumber - data.firstMoveNumber);
  const x = (n: number) => PAD + ((n - data.firstMoveNumber) / span) * (W - 2 * PAD);
  const y = (s: number) => H - PAD - (s / data.maxSeconds) * (H - 2 * PAD);
  const yEval = (p: number) => H / 2 - (p / 5) * (H / 2 - PAD);
  const path = (points: ChartPoint[], f: (v: number) => number) =>
    points.map((p, i) => `${i ? 'L' : 'M'}${x(p.moveNumber).toFixed(1)},${f(p.value).toFixed(1)}`).join(' ');
  const tip = (p: ChartPoint) =>
    `${moveNumberText(p.node.moveNumber, p.node.isWhiteMove, '…')} ${sanInText(p.node.moveSan, notation)} — ${
      p.node.isWhiteMove ? t('game.clockWhite') : t('game.clockBlack')
    } ${hms(p.value, true)}`;
  return (
    <section className="vk-panel vk-time-chart" data-testid="time-chart">
      <header className="vk-actions">
        <h3>{t('game.clockChartTitle')}</h3>
        <button type="button" onClick={onClose} aria-label={t('common.close')}>
          ×
        </button>
      </header>
      <svg
        viewBox={`0 0 ${W} ${H}`}
        onClick={(e) => {
          const box = e.currentTarget.getBoundingClientRect();
          const px = ((e.clientX - box.left) / box.width) * W;
          const n = data.firstMoveNumber + Math.round(((px - PAD) / (W - 2 * PAD)) * span);
          const node = nodeAtMoveNumber(data, n);
          if (node) onPick(node);
        }}
      >
        {[0, 0.5, 1].map((f) => (
          <g key={f}>
            <line
              x1={PAD}
              x2={W - PAD}
              y1={y(f * data.maxSeconds)}
              y2={y(f * data.maxSeconds)}
              stroke="currentColor"
              opacity={0.15}
            />
            <text x={2} y={y(f * data.maxSeconds) + 3} fontSize={8} fill="currentColor">
              {Math.round((f * data.maxSeconds) / 60)}'
            </text>
          </g>
        ))}
        {labelledMoveNumbers(data.firstMoveNumber, data.lastMoveNumber).map((n) => (
          <text key={n} x={x(n)} y={H - 8} fontSize={8} textAnchor="middle" fill="currentColor">
            {n}
          </text>
        ))}
        {data.evals.length > 1 && (
          <path d={path(data.evals, yEval)} fill="none" stroke="#a855f7" strokeDasharray="3 2" />
        )}
        <path d={path(data.white, y)} fill="none" stroke="#94a3b8" strokeWidth={2} />
        <path d={path(data.black, y)} fill="none" stroke="#0f172a" strokeWidth={2} />
        {[...data.white, ...data.black].map((p) => (
          <circle
            key={p.node.id}
            cx={x(p.moveNumber)}
            cy={y(p.value)}
            r={2.5}
            fill={p.node.isWhiteMove ? '#94a3b8' : '#0f172a'}
          >
            <title>{tip(p)}</title>
          </circle>
        ))}
      </svg>
      <p className="vk-hint">
        <span style={{ color: '#94a3b8' }}>■</span> {t('game.clockChartWhite')} <span>■</span>{' '}
        {t('game.clockChartBlack')}
        {data.evals.length > 1 && (
          <>
            {' '}
            <span style={{ color: '#a855f7' }}>■</span> {t('game.evalChart')}
          </>
        )}
      </p>
    </section>
  );
}
