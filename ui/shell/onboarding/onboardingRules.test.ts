import { describe, expect, it } from 'vitest';
import { answersOf, fideIdFrom, splitNames, stepAfter, type AssistantState } from './onboardingRules';

const untouched: AssistantState = {
  role: null,
  language: 'ca',
  boardTheme: 'classic',
  pieceSet: 'standard',
  lookChanged: false,
  me: null,
  lichess: '',
  chesscom: '',
  goals: [],
};

describe('the welcome assistant', () => {
  it.each([
    ['magnus', ['magnus']],
    [' a, b ;c  d ', ['a', 'b', 'c', 'd']],
    ['Pau, pau, PAU', ['Pau']],
    [' , ;; ', []],
    [Array.from({ length: 25 }, (_, i) => `n${i}`).join(','), Array.from({ length: 20 }, (_, i) => `n${i}`)],
  ])('splits the account names %j', (text, names) => {
    expect(splitNames(text)).toEqual(names);
  });

  it('cuts a name to what the server keeps', () => {
    expect(splitNames('x'.repeat(100))).toEqual(['x'.repeat(80)]);
  });

  it.each([
    ['2200001', '2200001'],
    [' 1503014 ', '1503014'],
    ['0', null],
    ['000', null],
    ['12345678901', null],
    ['12ab', null],
    ['', null],
  ])('reads the FIDE ID %j', (text, id) => {
    expect(fideIdFrom(text)).toBe(id);
  });

  it('sends only what was answered', () => {
    expect(answersOf(untouched)).toEqual({});
    const answered: AssistantState = {
      ...untouched,
      lookChanged: true,
      role: 'coach',
      me: {
        fideId: '2200001',
        name: 'Serra, Pau',
        federation: null,
        title: null,
        standard: 2100,
        rapid: null,
        blitz: null,
      },
      lichess: 'pauserra',
      chesscom: 'pau-chess, pau2',
      goals: ['endgames', 'openings'],
    };
    expect(answersOf(answered)).toEqual({
      language: 'ca',
      boardTheme: 'classic',
      pieceSet: 'standard',
      role: 'coach',
      fideId: '2200001',
      fideName: 'Serra, Pau',
      lichessUsernames: ['pauserra'],
      chesscomUsernames: ['pau-chess', 'pau2'],
      goals: ['openings', 'endgames'],
    });
  });

  it('walks the steps in order and stops at both ends', () => {
    expect(stepAfter('role', -1)).toBeNull();
    expect(stepAfter('role', 1)).toBe('look');
    expect(stepAfter('goals', -1)).toBe('accounts');
    expect(stepAfter('goals', 1)).toBeNull();
  });
});
