// The corner handle under the board: dragging it makes the board smaller or larger (never beyond
// the room the layout gives), arrow keys do the same in 8-pixel steps, a double click fits it again.
import { useRef } from 'react';
import { useT } from '../core/i18n';
import { MIN_BOARD, SIZE_STEP } from './boardSize';

export function BoardResizeHandle({
  size,
  onResize,
}: {
  size: number;
  onResize: (size: number | null) => void;
}) {
  const t = useT();
  const start = useRef<{ x: number; y: number; size: number } | null>(null);
  const dragTo = (x: number, y: number) => {
    const s = start.current;
    if (!s) return;
    const grow = Math.max(x - s.x, y - s.y);
    onResize(Math.max(MIN_BOARD, Math.round((s.size + grow) / SIZE_STEP) * SIZE_STEP));
  };
  return (
    <button
      type="button"
      className="vk-board-resize"
      title={t('game.board.resize')}
      aria-label={t('game.board.resize')}
      data-testid="board-resize"
      onPointerDown={(e) => {
        e.currentTarget.setPointerCapture(e.pointerId);
        start.current = { x: e.clientX, y: e.clientY, size };
      }}
      onPointerMove={(e) => dragTo(e.clientX, e.clientY)}
      onPointerUp={() => (start.current = null)}
      onDoubleClick={() => onResize(null)}
      onKeyDown={(e) => {
        const by =
          e.key === 'ArrowUp' || e.key === 'ArrowLeft'
            ? -SIZE_STEP
            : e.key === 'ArrowDown' || e.key === 'ArrowRight'
              ? SIZE_STEP
              : 0;
        if (!by) return;
        e.preventDefault();
        e.stopPropagation();
        onResize(Math.max(MIN_BOARD, size + by));
      }}
    >
      <svg viewBox="0 0 12 12" width="12" height="12" aria-hidden="true">
        <path d="M11 3 3 11M11 7 7 11" stroke="currentColor" strokeWidth="1.5" fill="none" />
      </svg>
    </button>
  );
}
