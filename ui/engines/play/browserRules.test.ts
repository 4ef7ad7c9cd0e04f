import { describe, expect, it } from 'vitest';
import {
  browserSections,
  cleanPracticeView,
  foldForSearch,
  progressMark,
  withProgress,
  type PracticeView,
} from './browserRules';
import type { PracticeCategory, PracticePosition, ThemeText } from './catalogue';

// A small catalogue with the shapes that matter: a theme whose positions override goal and level
// (square), a draw theme, a theme of another category and the full game.
const pos = (
  theme: string,
  n: number,
  category: PracticeCategory,
  level: number,
  goal: PracticePosition['goal'],
): PracticePosition => ({
  id: `${theme}-${n}`,
  theme,
  category,
  level,
  goal,
  fen: '8/8/8/4k3/8/8/8/3QK3 w - - 0 1',
  side: 'w' as const,
  n,
});
const POSITIONS: PracticePosition[] = [
  pos('full_game', 1, 'game', 1, 'play'),
  pos('kq_k', 1, 'mates', 1, 'win'),
  pos('kq_k', 2, 'mates', 1, 'win'),
  pos('kp_draw', 1, 'pawns', 2, 'draw'),
  pos('square', 1, 'pawns', 2, 'win'),
  pos('square', 2, 'pawns', 4, 'draw'),
  pos('square', 3, 'pawns', 4, 'draw'),
  pos('square', 4, 'pawns', 2, 'win'),
  pos('iqp', 1, 'middlegame', 3, 'play'),
];
const TEXTS: Record<string, ThemeText> = {
  full_game: { title: 'Full game', hint: 'A whole game with a clock.' },
  kq_k: { title: 'Queen and king mate', hint: 'Box the king in.' },
  kp_draw: {
    title: 'King and pawn vs king: draw',
    hint: 'Stand in front of the pawn and take the OPPOSITION.',
  },
  square: { title: 'Rule of the square', hint: 'Draw the square from the pawn.' },
  iqp: { title: 'Posición con peón aislado', hint: 'Usa el espacio.' },
};
const textOf = (theme: string) => TEXTS[theme] ?? { title: theme, hint: '' };
const shown = (view: Partial<PracticeView>, search = '') =>
  browserSections(POSITIONS, textOf, { cat: 'all', level: 0, ...view }, search).map(
    (s) => `${s.theme}:${s.cards.map((c) => c.position.n).join(',')}`,
  );

describe('practice browser sections', () => {
  it.each([
    [{}, '', ['full_game:1', 'kq_k:1,2', 'kp_draw:1', 'square:1,2,3,4', 'iqp:1']],
    [{ cat: 'pawns' as const }, '', ['kp_draw:1', 'square:1,2,3,4']],
    [{ level: 4 }, '', ['square:2,3']],
    [{ level: 2, cat: 'pawns' as const }, '', ['kp_draw:1', 'square:1,4']],
    [{ level: 5 }, '', []],
    [{ cat: 'queens' as const }, '', []],
    [{}, 'opposition', ['kp_draw:1']],
    [{}, '  Opposition ', ['kp_draw:1']],
    [{}, 'OPPOSITION', ['kp_draw:1']],
    [{}, 'posicion', ['iqp:1']],
    [{}, 'PEÓN', ['iqp:1']],
    [{ cat: 'mates' as const }, 'opposition', []],
  ])('view %j and search %j show %j', (view, search, expected) => {
    expect(shown(view, search)).toEqual(expected);
  });

  it('counts every position of a theme in its header, whatever the filters leave', () => {
    const [square] = browserSections(POSITIONS, textOf, { cat: 'pawns', level: 4 }, '');
    expect(square).toMatchObject({ theme: 'square', category: 'pawns', count: 4 });
    expect(square!.cards).toHaveLength(2);
  });

  it('marks a goal that differs from the first card shown in its section', () => {
    const goals = (view: PracticeView) =>
      browserSections(POSITIONS, textOf, view, '')
        .find((s) => s.theme === 'square')!
        .cards.map((c) => `${c.position.goal}${c.goalStandsOut ? '!' : ''}`);
    expect(goals({ cat: 'all', level: 0 })).toEqual(['win', 'draw!', 'draw!', 'win']);
    // With only the level-4 positions shown, draw is the section's first goal.
    expect(goals({ cat: 'all', level: 4 })).toEqual(['draw', 'draw']);
  });
});

describe('stored browser filters', () => {
  it.each([
    [
      { cat: 'rooks', level: 3 },
      { cat: 'rooks', level: 3 },
    ],
    [
      { cat: 'game', level: 0 },
      { cat: 'game', level: 0 },
    ],
    [
      { cat: 'kings', level: 6 },
      { cat: 'all', level: 0 },
    ],
    [
      { cat: 'minor', level: 2.5 },
      { cat: 'minor', level: 0 },
    ],
    [
      { cat: 'ROOKS', level: '3' },
      { cat: 'all', level: 0 },
    ],
    [{ level: -1 }, { cat: 'all', level: 0 }],
    [['rooks', 3], { cat: 'all', level: 0 }],
    [null, { cat: 'all', level: 0 }],
    ['rooks', { cat: 'all', level: 0 }],
  ])('%j reads as %j', (stored, expected) => {
    expect(cleanPracticeView(stored)).toEqual(expected);
  });
});

describe('accent-free search text', () => {
  it.each([
    ['Oposición', 'oposicion'],
    ['ÀÉÏÕÇ', 'aeioc'],
    ['Оппозиция Ё', 'оппозиция е'],
    ['对立', '对立'],
  ])('%s folds to %s', (text, folded) => {
    expect(foldForSearch(text)).toBe(folded);
  });
});

describe('progress marks', () => {
  const [fullGame, kqk1, , kpDraw1] = POSITIONS;
  const iqp1 = POSITIONS.at(-1)!;

  it.each([
    ['a won mate', kqk1, true, ['kq_k-1'], 'reached'],
    ['a lost mate', kqk1, false, [], null],
    ['a held draw', kpDraw1, true, ['kp_draw-1'], 'reached'],
    ['a structure played out', iqp1, false, ['iqp-1'], 'finished'],
    ['the full game', fullGame, true, [], null],
  ])('%s', (_, position, reached, list, mark) => {
    const done = withProgress([], position!, reached);
    expect(done).toEqual(list);
    expect(progressMark(position!, new Set(done))).toBe(mark);
  });

  it('keeps the same list when the position is already marked, and a later loss keeps the mark', () => {
    const done = ['kq_k-1'];
    expect(withProgress(done, kqk1!, true)).toBe(done);
    expect(withProgress(done, kqk1!, false)).toBe(done);
  });
});
