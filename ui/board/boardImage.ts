// The position as a PNG picture: squares in the board's palette and the pieces of the chosen set.
import { pieceImage } from './pieces';
import { squareCell } from './geometry';

const LETTER_ROLE: Record<string, string> = {
  k: 'king',
  q: 'queen',
  r: 'rook',
  b: 'bishop',
  n: 'knight',
  p: 'pawn',
};

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(`image ${src.slice(0, 40)} could not be read`));
    img.src = src;
  });
}

// The widget's own set lives in its style sheet: read the picture a piece element would show.
function widgetPieceImage(role: string, colour: string): string | null {
  const probe = document.createElement('piece');
  probe.className = `${role} ${colour}`;
  const host = document.createElement('div');
  host.className = 'cg-wrap';
  host.style.cssText = 'position:absolute;visibility:hidden;width:8px;height:8px';
  const board = document.createElement('cg-board');
  board.appendChild(probe);
  host.appendChild(board);
  document.body.appendChild(host);
  const bg = getComputedStyle(probe).backgroundImage;
  host.remove();
  const m = /url\("?(.*?)"?\)$/.exec(bg);
  return m ? m[1]! : null;
}

export interface BoardPicture {
  fen: string;
  orientation: 'white' | 'black';
  colours: readonly [string, string];
  pieceSet: string;
  size?: number;
}

export async function renderBoardPng({
  fen,
  orientation,
  colours,
  pieceSet,
  size = 480,
}: BoardPicture): Promise<Blob> {
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = size;
  const ctx = canvas.getContext('2d')!;
  const cell = size / 8;
  for (let row = 0; row < 8; row++)
    for (let col = 0; col < 8; col++) {
      ctx.fillStyle = (row + col) % 2 === 1 ? colours[0] : colours[1];
      ctx.fillRect(col * cell, row * cell, cell, cell);
    }
  const placement = fen.split(/\s+/)[0] ?? '';
  const pieces: { square: string; letter: string }[] = [];
  placement.split('/').forEach((rankText, i) => {
    let file = 0;
    for (const ch of rankText) {
      if (/\d/.test(ch)) file += Number(ch);
      else pieces.push({ square: `${'abcdefgh'[file++]}${8 - i}`, letter: ch });
    }
  });
  const images = new Map<string, HTMLImageElement>();
  for (const { letter } of pieces) {
    if (images.has(letter)) continue;
    const colour = letter === letter.toUpperCase() ? 'white' : 'black';
    const src =
      pieceImage(pieceSet, `${colour[0]}${letter.toUpperCase()}`) ??
      widgetPieceImage(LETTER_ROLE[letter.toLowerCase()]!, colour) ??
      pieceImage('cburnett', `${colour[0]}${letter.toUpperCase()}`);
    if (src) images.set(letter, await loadImage(src));
  }
  for (const { square, letter } of pieces) {
    const img = images.get(letter);
    if (!img) continue;
    const [col, row] = squareCell(square, orientation);
    ctx.drawImage(img, col * cell, row * cell, cell, cell);
  }
  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('no picture'))), 'image/png'),
  );
}

/** A file name from the players: letters, digits, `_` and `-`, other runs as `_`, 40 characters each. */
export function pictureName(white: string | null | undefined, black: string | null | undefined): string {
  const clean = (name: string | null | undefined) =>
    (name ?? '').replace(/[^\p{L}\p{N}_-]+/gu, '_').slice(0, 40);
  return `${[clean(white), clean(black)].join('-')}.png`;
}
