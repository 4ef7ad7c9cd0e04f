import { describe, expect, it } from 'vitest';
import { gameName, oneDecimal, percentOf, repertoirePrefix, resultText, reviewRequest } from './rules';

describe('the review against the repertoire', () => {
  it('sends the typed name trimmed, and none when it is blank', () => {
    expect(reviewRequest('3', '8', '  magnus ')).toEqual({
      repertoireId: '3',
      reviewCollectionId: '8',
      playerName: 'magnus',
    });
    expect(reviewRequest('3', '8', '   ')).toEqual({ repertoireId: '3', reviewCollectionId: '8' });
  });

  it.each([
    [3, 4, 75],
    [1, 3, 33],
    [2, 3, 67],
    [0, 0, 0],
    [5, 0, 0],
  ])('%i of %i games is %i %', (n, total, pct) => {
    expect(percentOf(n, total)).toBe(pct);
  });

  it('marks each repertoire by its colours', () => {
    expect(
      [
        { isRepertoireWhite: true },
        { isRepertoireBlack: true },
        { isRepertoireWhite: true, isRepertoireBlack: true },
        {},
      ].map(repertoirePrefix),
    ).toEqual(['♔ ', '♚ ', '♔♚ ', '']);
  });

  it('names games and results as the table shows them', () => {
    expect(gameName({ white: 'Anna', black: null })).toBe('Anna – ?');
    expect(['1/2-1/2', '1-0', '', null].map(resultText)).toEqual(['½-½', '1-0', '*', '*']);
  });
});

describe('the average in-book plies', () => {
  it.each([
    [7.25, 'en', '7.3'],
    [7, 'en', '7.0'],
    [7.25, 'ca', '7,3'],
    [Number.NaN, 'en', '0.0'],
  ])('%d in %s is %s', (n, lang, text) => {
    expect(oneDecimal(n, lang)).toBe(text);
  });
});
