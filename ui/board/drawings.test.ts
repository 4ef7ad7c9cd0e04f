import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createDrawingSaver,
  cycleSquare,
  noDrawings,
  shownDrawings,
  toggleArrow,
  type Drawings,
} from './drawings';

describe('drawings', () => {
  it('cycles a square through four colours and then none, and toggles arrows', () => {
    let d: Drawings = noDrawings();
    const seen: (string | undefined)[] = [];
    for (let i = 0; i < 5; i++) {
      d = cycleSquare(d, 'e4');
      seen.push(d.squares.e4);
    }
    expect(seen).toEqual(['#eb4034', '#34c759', '#3b82f6', '#facc15', undefined]);
    d = toggleArrow(d, 'e2', 'e4');
    expect(d.arrows).toHaveLength(1);
    expect(toggleArrow(d, 'e2', 'e4').arrows).toHaveLength(0);
  });
  it('shows own drawings over imported ones with the same squares', () => {
    const shown = shownDrawings(
      { arrows: [['e2', 'e4', '#3b82f6']], squares: { d4: '#eb4034' } },
      {
        arrows: [
          { from: 'e2', to: 'e4', color: 'R' },
          { from: 'g1', to: 'f3', color: 'X' },
        ],
        squares: [{ sq: 'd5', color: 'Y' }],
      },
    );
    expect(shown.arrows).toEqual([
      { from: 'e2', to: 'e4', colour: '#3b82f6', own: true },
      { from: 'g1', to: 'f3', colour: '#888888', own: false },
    ]);
    expect(shown.squares).toEqual([
      { square: 'd5', colour: '#facc15', opacity: 0.45 },
      { square: 'd4', colour: '#eb4034', opacity: 0.55 },
    ]);
  });
});

describe('saving drawings', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const arrow = (to: string): Drawings => ({ arrows: [['e2', to, '#34c759']], squares: {} });

  it('waits 600 ms after the last change', () => {
    const saved: [string, Drawings][] = [];
    const saver = createDrawingSaver((id, d) => saved.push([id, d]));
    saver.changed('n1', arrow('e3'));
    vi.advanceTimersByTime(500);
    saver.changed('n1', arrow('e4'));
    vi.advanceTimersByTime(500);
    expect(saved).toEqual([]);
    vi.advanceTimersByTime(100);
    expect(saved).toEqual([['n1', arrow('e4')]]);
  });

  it('saves a drawing made just before moving to another node on the node it was drawn on', () => {
    const saved: [string, Drawings][] = [];
    const saver = createDrawingSaver((id, d) => saved.push([id, d]));
    saver.changed('n1', arrow('e4'));
    saver.nodeShown('n2');
    expect(saved).toEqual([['n1', arrow('e4')]]);
    vi.advanceTimersByTime(1000);
    expect(saved).toHaveLength(1);
    // The next node starts clean: a drawing there goes to that node only.
    saver.changed('n2', arrow('e3'));
    saver.changed('n3', arrow('e5'));
    vi.advanceTimersByTime(600);
    expect(saved).toEqual([
      ['n1', arrow('e4')],
      ['n2', arrow('e3')],
      ['n3', arrow('e5')],
    ]);
  });

  it('keeps a pending drawing while the same node is shown again', () => {
    const saved: [string, Drawings][] = [];
    const saver = createDrawingSaver((id, d) => saved.push([id, d]));
    saver.changed('n1', arrow('e4'));
    saver.nodeShown('n1');
    expect(saver.pendingFor('n1')).toEqual(arrow('e4'));
    expect(saved).toEqual([]);
  });
});
