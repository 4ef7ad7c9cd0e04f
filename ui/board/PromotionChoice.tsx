// The piece a dragged pawn becomes on the last rank; closing without a choice makes a queen.
import { createElement, useEffect } from 'react';
import { useT } from '../core/i18n';
import type { BoardMove } from './legal';

const PIECES = [
  ['q', 'queen'],
  ['r', 'rook'],
  ['b', 'bishop'],
  ['n', 'knight'],
] as const;

export function PromotionChoice({
  colour,
  onPick,
}: {
  colour: 'white' | 'black';
  onPick: (piece: BoardMove['promotion']) => void;
}) {
  const t = useT();
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onPick('q');
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [onPick]);
  return (
    <div className="vk-promotion" data-testid="promotion" onClick={() => onPick('q')}>
      <div className="vk-promotion-row cg-wrap" role="dialog" aria-label={t('game.board.promotion')}>
        {PIECES.map(([letter, role]) => (
          <button
            key={letter}
            type="button"
            data-piece={letter}
            title={t(`game.board.piece_${role}`)}
            onClick={(e) => {
              e.stopPropagation();
              onPick(letter);
            }}
          >
            {createElement('piece', { className: `${role} ${colour}` })}
          </button>
        ))}
      </div>
    </div>
  );
}
