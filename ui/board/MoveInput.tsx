// Playing a move by keyboard: a field under the board that takes SAN (Nf3, O-O, e8=Q) or squares
// (g1f3). A move that is not legal here is refused with a short text and the field keeps it.
import { useId, useState } from 'react';
import { useT } from '../core/i18n';
import { typedMove, type BoardMove } from './legal';

export function MoveInput({
  fen,
  onMove,
}: {
  fen: string;
  onMove: (move: BoardMove) => Promise<boolean> | boolean;
}) {
  const t = useT();
  const [text, setText] = useState('');
  const [refused, setRefused] = useState(false);
  const hintId = useId();
  return (
    <form
      className="vk-move-input"
      onSubmit={(e) => {
        e.preventDefault();
        const move = typedMove(fen, text);
        if (!move) return setRefused(true);
        void Promise.resolve(onMove(move)).then((taken) => {
          if (taken) setText('');
          setRefused(!taken);
        });
      }}
    >
      <input
        type="text"
        value={text}
        aria-label={t('game.board.typeMove')}
        placeholder={t('game.board.typeMove')}
        aria-describedby={refused ? hintId : undefined}
        aria-invalid={refused}
        autoComplete="off"
        spellCheck={false}
        data-testid="move-input"
        onChange={(e) => {
          setText(e.target.value);
          setRefused(false);
        }}
      />
      {refused && (
        <span id={hintId} className="vk-error" role="alert">
          {t('game.board.notLegal', { move: text.trim() })}
        </span>
      )}
    </form>
  );
}
