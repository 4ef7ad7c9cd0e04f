// Piece sets: `standard` is the board widget's own drawing; the others are our own SVG files in
// data/pieces, turned into style rules for the widget's piece elements.
import '@lichess-org/chessground/assets/chessground.cburnett.css';

const files = import.meta.glob('../../data/pieces/*/*.svg', {
  query: '?url',
  import: 'default',
  eager: true,
}) as Record<string, string>;

const ROLES: Record<string, string> = {
  K: 'king',
  Q: 'queen',
  R: 'rook',
  B: 'bishop',
  N: 'knight',
  P: 'pawn',
};

/** The image of one piece of a drawn set (`wK` … `bP`), or null for the widget's own set. */
export function pieceImage(set: string, piece: string): string | null {
  const hit = Object.entries(files).find(([path]) => path.endsWith(`/${set}/${piece}.svg`));
  return hit ? hit[1] : null;
}

let installed = false;

/** Style rules for the drawn sets, added to the page once. */
export function installPieceSets(): void {
  if (installed || typeof document === 'undefined') return;
  installed = true;
  const rules: string[] = [];
  for (const [path, url] of Object.entries(files)) {
    const m = /\/([a-z]+)\/([wb])([KQRBNP])\.svg$/.exec(path);
    if (!m) continue;
    const [, set, side, letter] = m;
    const colour = side === 'w' ? 'white' : 'black';
    rules.push(
      `.vk-board.vk-pieces-${set} piece.${ROLES[letter!]}.${colour} { background-image: url("${url}"); }`,
    );
  }
  const style = document.createElement('style');
  style.dataset.vk = 'piece-sets';
  style.textContent = rules.join('\n');
  document.head.appendChild(style);
}
