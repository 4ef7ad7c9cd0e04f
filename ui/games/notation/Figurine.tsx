// A SAN with its piece letters drawn as figurines in the chosen set (san notation: the text as is).
import { splitSan } from './format';

// Black-figure glyphs for the solid sets, white-figure ones for the outline sets, each in the
// typeface its set is named after.
const SOLID: Record<string, string> = { K: '♚', Q: '♛', R: '♜', B: '♝', N: '♞' };
const OUTLINE: Record<string, string> = { K: '♔', Q: '♕', R: '♖', B: '♗', N: '♘' };
const SETS = ['serif', 'serif-outline', 'sans', 'sans-outline', 'noto', 'noto-outline'];

export function Figurine({ san, notation, set }: { san: string; notation: 'san' | 'figurine'; set: string }) {
  if (notation === 'san') return <>{san}</>;
  const known = SETS.includes(set) ? set : 'serif';
  const glyphs = known.endsWith('-outline') ? OUTLINE : SOLID;
  return (
    <>
      {splitSan(san).map((part, i) =>
        'piece' in part ? (
          <span
            key={i}
            className={`vk-figurine vk-figurine-${known.replace('-outline', '')}`}
            aria-label={part.piece}
          >
            {glyphs[part.piece]}
          </span>
        ) : (
          <span key={i}>{part.text}</span>
        ),
      )}
    </>
  );
}
