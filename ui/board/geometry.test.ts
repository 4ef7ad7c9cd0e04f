import { describe, expect, it } from 'vitest';
import { coordinateLabels, squareCell } from './geometry';

describe('board coordinates', () => {
  const seen = (orientation: 'white' | 'black', kind: 'file' | 'rank') =>
    coordinateLabels(orientation)
      .filter((l) => l.kind === kind)
      .map((l) => `${l.text}${l.onDark ? '.' : ''}`)
      .join(' ');

  it.each([
    // Files left to right along the bottom row, ranks top to bottom down the left column; a dot
    // marks a label on a dark square.
    ['white', 'file', 'a. b c. d e. f g. h'],
    ['white', 'rank', '8 7. 6 5. 4 3. 2 1.'],
    ['black', 'file', 'h. g f. e d. c b. a'],
    ['black', 'rank', '1 2. 3 4. 5 6. 7 8.'],
  ] as const)('%s at the bottom: %s labels read %s', (orientation, kind, expected) => {
    expect(seen(orientation, kind)).toBe(expected);
  });

  it('puts each label on the square it names', () => {
    for (const orientation of ['white', 'black'] as const)
      for (const l of coordinateLabels(orientation)) {
        const square =
          l.kind === 'file'
            ? `${l.text}${orientation === 'white' ? 1 : 8}`
            : `${orientation === 'white' ? 'a' : 'h'}${l.text}`;
        expect(squareCell(square, orientation)).toEqual([l.col, l.row]);
      }
  });
});
