// The engines' best-move arrows over the board, above the pieces; the pointer goes through.
import { layoutArrows } from './arrowGeometry';
import type { Arrow } from './display';

const SIZE = 800;

export function ArrowOverlay({ arrows, orientation }: { arrows: Arrow[]; orientation: 'white' | 'black' }) {
  if (arrows.length === 0) return null;
  return (
    <svg
      className="vk-engine-arrows"
      viewBox={`0 0 ${SIZE} ${SIZE}`}
      aria-hidden="true"
      data-testid="engine-arrows"
    >
      {layoutArrows(arrows, SIZE, orientation).map((a) => {
        const length = Math.hypot(a.x2 - a.x1, a.y2 - a.y1) || 1;
        const ux = (a.x2 - a.x1) / length;
        const uy = (a.y2 - a.y1) / length;
        const baseX = a.x2 - ux * a.headLength;
        const baseY = a.y2 - uy * a.headLength;
        const half = a.headWidth / 2;
        const head = [
          [a.x2, a.y2],
          [baseX - uy * half, baseY + ux * half],
          [baseX + uy * half, baseY - ux * half],
        ]
          .map((p) => p.join(','))
          .join(' ');
        return (
          <g
            key={a.key}
            opacity={0.85}
            data-testid="engine-arrow"
            data-key={a.key}
            data-dashed={a.dashed ? 'true' : 'false'}
          >
            <line
              x1={a.x1}
              y1={a.y1}
              x2={baseX}
              y2={baseY}
              stroke={a.color}
              strokeWidth={a.shaftWidth}
              strokeLinecap="round"
              strokeDasharray={a.dash ? a.dash.join(' ') : undefined}
            />
            <polygon points={head} fill={a.color} strokeLinejoin="round" />
          </g>
        );
      })}
    </svg>
  );
}
