// A SAN with its piece letters drawn as figurines in the chosen set (san notation: the text as is).
import { splitSan } from './format';
import { figurineSign, notationClass } from './display';

export function Figurine({ san, notation, set }: { san: string; notation: 'san' | 'figurine'; set: string }) {
  if (notation === 'san') return <>{san}</>;
  const className = `vk-figurine ${notationClass({ notation, figurineSet: set })}`;
  return (
    <>
      {splitSan(san).map((part, i) =>
        'piece' in part ? (
          <span key={i} className={className} aria-label={part.piece}>
            {figurineSign(part.piece, set)}
          </span>
        ) : (
          <span key={i}>{part.text}</span>
        ),
      )}
    </>
  );
}
