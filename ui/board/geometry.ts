// Squares and board pixels, for the layers drawn over the widget (badges, highlights, right-click).

const FILES = 'abcdefgh';

/** The square under a point of the board box, or null outside it. */
export function squareAt(x: number, y: number, size: number, orientation: 'white' | 'black'): string | null {
  if (x < 0 || y < 0 || x >= size || y >= size) return null;
  const col = Math.floor((x / size) * 8);
  const row = Math.floor((y / size) * 8);
  return orientation === 'white' ? `${FILES[col]}${8 - row}` : `${FILES[7 - col]}${row + 1}`;
}

/** Column and row (0..7 from the top left) at which a square is drawn. */
export function squareCell(square: string, orientation: 'white' | 'black'): [number, number] {
  const file = FILES.indexOf(square[0]!);
  const rank = Number(square[1]) - 1;
  return orientation === 'white' ? [file, 7 - rank] : [7 - file, rank];
}
