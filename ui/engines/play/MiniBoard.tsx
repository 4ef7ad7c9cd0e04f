// A small still picture of a position for the catalogue's cards: the squares are one background, the
// pieces images of the user's set placed on a grid. Hundreds of these sit in one list, so no board
// widget is mounted and the pieces are drawn only once the card scrolls near the window.
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { usePrefs } from '../../core/PrefsProvider';
import { BOARD_THEMES } from '../../core/prefs';
import { squareCell } from '../../board/geometry';
import { pieceImage } from '../../board/pieces';

export interface PlacedPiece {
  /** Colour and upper-case letter, as the piece files are named: wK … bP. */
  piece: string;
  col: number;
  row: number;
}

const FILES = 'abcdefgh';

/** The pieces of a FEN's placement with the column and row (0..7 from the top left) they are drawn at,
 * seen from `side`. Characters that are not pieces or counts are skipped. */
export function placedPieces(fen: string, side: 'w' | 'b'): PlacedPiece[] {
  const orientation = side === 'w' ? 'white' : 'black';
  const out: PlacedPiece[] = [];
  const ranks = (fen.split(' ')[0] ?? '').split('/').slice(0, 8);
  ranks.forEach((rank, i) => {
    let file = 0;
    for (const ch of rank) {
      if (/[1-8]/.test(ch)) file += Number(ch);
      else if (/[kqrbnp]/i.test(ch) && file < 8) {
        const [col, row] = squareCell(`${FILES[file]}${8 - i}`, orientation);
        out.push({ piece: `${ch === ch.toUpperCase() ? 'w' : 'b'}${ch.toUpperCase()}`, col, row });
        file++;
      }
    }
  });
  return out;
}

// True once the element has come within a screen of the window (and from then on). Without the
// observer (old engines, tests) everything is drawn at once.
function useNearWindow(ref: React.RefObject<HTMLElement | null>): boolean {
  const [near, setNear] = useState(() => typeof IntersectionObserver === 'undefined');
  useEffect(() => {
    const el = ref.current;
    if (near || !el) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          setNear(true);
          observer.disconnect();
        }
      },
      { rootMargin: '100% 0px' },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref, near]);
  return near;
}

export function MiniBoard({ fen, side }: { fen: string; side: 'w' | 'b' }) {
  const { prefs } = usePrefs();
  const ref = useRef<HTMLDivElement>(null);
  const near = useNearWindow(ref);
  // Boards that cannot use the widget draw its own set with our cburnett drawings.
  const set = prefs.pieceSet === 'standard' ? 'cburnett' : prefs.pieceSet;
  const [dark, light] = BOARD_THEMES[prefs.boardTheme] ?? BOARD_THEMES.classic;
  const style = { '--vk-mini-dark': dark, '--vk-mini-light': light } as CSSProperties;
  return (
    <div ref={ref} className="vk-mini-board" style={style} aria-hidden="true" data-drawn={near || undefined}>
      {near &&
        placedPieces(fen, side).map(({ piece, col, row }) => (
          <img
            key={`${col}${row}`}
            src={pieceImage(set, piece) ?? undefined}
            alt=""
            data-piece={piece}
            draggable={false}
            style={{ gridColumn: col + 1, gridRow: row + 1 }}
          />
        ))}
    </div>
  );
}
