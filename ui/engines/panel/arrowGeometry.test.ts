import { describe, expect, it } from 'vitest';
import { layoutArrows, squareCentre } from './arrowGeometry';
import type { Arrow } from './display';

const arrow = (key: string, from: string, to: string, dashed = false): Arrow => ({
  key,
  from,
  to,
  color: '#000',
  dashed,
});

describe('square centres', () => {
  it.each([
    ['a1', 'white', 50, 750],
    ['h8', 'white', 750, 50],
    ['a1', 'black', 750, 50],
    ['e2', 'black', 350, 150],
  ] as const)('%s seen from %s is at (%i, %i)', (square, side, x, y) =>
    expect(squareCentre(square, 100, side)).toEqual({ x, y }),
  );
});

describe('arrow layout', () => {
  it('a single arrow starts 0.34 of a square out and stops 0.08 short, with the single sizes', () => {
    const [a] = layoutArrows([arrow('sf', 'e2', 'e4')], 800, 'white');
    expect(a).toMatchObject({ x1: 450, y1: 650 - 34, x2: 450, y2: 450 + 8, dash: null });
    expect(a!.headLength).toBeCloseTo(42);
    expect(a!.headWidth).toBeCloseTo(40);
    expect(a!.shaftWidth).toBeCloseTo(13);
  });

  it('arrows from one square in one direction are spread sideways with the smaller sizes', () => {
    const shapes = layoutArrows(
      [arrow('a', 'e2', 'e4'), arrow('b', 'e2', 'e3'), arrow('c', 'e2', 'e4'), arrow('d', 'd2', 'd4')],
      800,
      'white',
    );
    // e2-e4 twice and e2-e3 point the same way: a group of three, shifted by -1, 0, +1 × 0.26.
    expect(shapes.map((s) => Math.round(s.x1))).toEqual([450 - 26, 450, 450 + 26, 350]);
    expect(shapes.slice(0, 3).every((s) => Math.abs(s.shaftWidth - 8.5) < 1e-9)).toBe(true);
    expect(shapes[3]!.shaftWidth).toBeCloseTo(13);
  });

  it('a different direction from the same square is its own group', () => {
    const shapes = layoutArrows([arrow('a', 'g1', 'f3'), arrow('b', 'g1', 'h3')], 800, 'white');
    expect(shapes.every((s) => Math.abs(s.headLength - 42) < 1e-9)).toBe(true);
  });

  it('threat arrows are dashed 0.2 on, 0.18 off', () => {
    const [a] = layoutArrows([arrow('sf', 'e7', 'e5', true)], 800, 'black');
    expect(a!.dash![0]).toBeCloseTo(20);
    expect(a!.dash![1]).toBeCloseTo(18);
    // Seen from Black, e7 is near the bottom: the arrow points up the screen from (350, 650).
    expect([a!.x1, a!.y1, a!.x2, a!.y2]).toEqual([350, 650 - 34, 350, 450 + 8]);
  });
});
