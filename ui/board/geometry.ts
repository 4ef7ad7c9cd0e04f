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

export interface CoordinateLabel {
  text: string;
  kind: 'file' | 'rank';
  col: number;
  row: number;
  // Drawn on a dark square: the label takes the light squares' colour, and the other way round.
  onDark: boolean;
}

/** The board's coordinates as players write them: files along the bottom row, in each square's
 * lower corner; ranks down the left column, in each square's upper corner. */
export function coordinateLabels(orientation: 'white' | 'black'): CoordinateLabel[] {
  const dark = (square: string) => (FILES.indexOf(square[0]!) + Number(square[1]) - 1) % 2 === 0;
  const labels: CoordinateLabel[] = [];
  for (let i = 0; i < 8; i++) {
    const bottom = squareAt(i + 0.5, 7.5, 8, orientation)!;
    labels.push({ text: bottom[0]!, kind: 'file', col: i, row: 7, onDark: dark(bottom) });
    const left = squareAt(0.5, i + 0.5, 8, orientation)!;
    labels.push({ text: left[1]!, kind: 'rank', col: 0, row: i, onDark: dark(left) });
  }
  return labels;
}
