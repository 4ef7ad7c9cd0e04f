import { describe, expect, it } from 'vitest';
import { keyAction, placeBubble, readTourMemory, resumeStep, stepFrom, TOUR_STEPS } from './tourRules';

const view = { width: 1000, height: 800 };
const bubble = { width: 300, height: 150 };

describe('the welcome tour', () => {
  it.each([
    ['ArrowRight', 'ltr', 'next'],
    ['ArrowLeft', 'ltr', 'previous'],
    ['ArrowRight', 'rtl', 'previous'],
    ['ArrowLeft', 'rtl', 'next'],
    ['Escape', 'ltr', 'close'],
    ['Escape', 'rtl', 'close'],
    ['Enter', 'ltr', null],
    ['ArrowDown', 'ltr', null],
  ] as const)('%s in %s text: %s', (key, dir, action) => {
    expect(keyAction(key, dir)).toBe(action);
  });

  it.each([
    [
      'fits below, start edge left',
      { top: 100, left: 200, width: 80, height: 30 },
      'ltr',
      { top: 140, left: 200, side: 'below' },
    ],
    [
      'fits below, start edge right',
      { top: 100, left: 200, width: 400, height: 30 },
      'rtl',
      { top: 140, left: 300, side: 'below' },
    ],
    [
      'no room below: above',
      { top: 700, left: 200, width: 80, height: 30 },
      'ltr',
      { top: 540, left: 200, side: 'above' },
    ],
    [
      'room nowhere: below all the same',
      { top: 60, left: 200, width: 80, height: 700 },
      'ltr',
      { top: 770, left: 200, side: 'below' },
    ],
    [
      'near the right edge: kept inside',
      { top: 100, left: 900, width: 80, height: 30 },
      'ltr',
      { top: 140, left: 692, side: 'below' },
    ],
    [
      'near the left edge in rtl: kept inside',
      { top: 100, left: 10, width: 40, height: 30 },
      'rtl',
      { top: 140, left: 8, side: 'below' },
    ],
  ] as const)('places the bubble: %s', (_, target, dir, placement) => {
    expect(placeBubble(target, bubble, view, dir)).toEqual(placement);
  });

  it('mirrors the bubble of a target in the middle of the bar', () => {
    const target = { top: 10, left: 400, width: 100, height: 30 };
    const ltr = placeBubble(target, bubble, view, 'ltr');
    const rtl = placeBubble(target, bubble, view, 'rtl');
    expect(ltr.left).toBe(target.left);
    expect(rtl.left + bubble.width).toBe(target.left + target.width);
  });

  it.each([
    [null, null],
    ['not json', null],
    ['{"step":2}', null],
    ['{"step":"2","done":false}', null],
    ['{"step":1.5,"done":false}', null],
    ['{"step":2,"done":false}', { step: 2, done: false }],
    ['{"step":99,"done":true}', { step: TOUR_STEPS.length - 1, done: true }],
    ['{"step":-4,"done":false}', { step: 0, done: false }],
  ])('reads the remembered tour %j', (text, memory) => {
    expect(readTourMemory(text)).toEqual(memory);
  });

  it('resumes an unfinished tour only', () => {
    expect(resumeStep(null)).toBeNull();
    expect(resumeStep({ step: 3, done: false })).toBe(3);
    expect(resumeStep({ step: 3, done: true })).toBeNull();
  });

  it('stops at the first step going back and ends past the last', () => {
    expect(stepFrom(0, -1)).toBe(0);
    expect(stepFrom(2, -1)).toBe(1);
    expect(stepFrom(2, 1)).toBe(3);
    expect(stepFrom(TOUR_STEPS.length - 1, 1)).toBeNull();
  });

  it('points at distinct elements, each screen once in a row', () => {
    expect(new Set(TOUR_STEPS.map((s) => s.id)).size).toBe(TOUR_STEPS.length);
    const screens = TOUR_STEPS.map((s) => s.route).filter((r, i, all) => r !== all[i - 1]);
    expect(new Set(screens).size).toBe(screens.length);
  });
});
