import { describe, expect, it } from 'vitest';
import { headerFields, headerForm, sourceFileName } from './headerFields';

const game = {
  id: '7',
  white: ' Anna ',
  black: 'Berta',
  whiteElo: 2100,
  gameDate: '2024.05.??',
  gameType: null,
  eco: 'c42',
};

describe('header dialog fields', () => {
  it('sends every field, trimmed, empty as null, and no speed when none was chosen', () => {
    const answer = headerFields({ ...headerForm(game), eco: 'c42x', gameType: '' });
    expect(answer).toEqual({
      fields: {
        white: 'Anna',
        black: 'Berta',
        whiteElo: 2100,
        blackElo: null,
        result: null,
        gameDate: '2024.05.??',
        event: null,
        site: null,
        round: null,
        annotator: null,
        eco: 'C42',
        opening: null,
        variation: null,
        timeControl: null,
        gameType: null,
      },
    });
  });
  it('keeps a chosen speed and reads a day-first date', () => {
    const answer = headerFields({ ...headerForm(game), gameType: 'blitz', gameDate: '10/05/2024' });
    expect(answer).toMatchObject({ fields: { gameType: 'blitz', gameDate: '2024.05.10' } });
  });
  it.each([
    [{ gameDate: '2024.13' }, 'date'],
    [{ whiteElo: '40001' }, 'elo'],
    [{ blackElo: '4001' }, 'elo'],
    [{ blackElo: 'abc' }, 'elo'],
  ])('refuses %j', (change, error) => {
    expect(headerFields({ ...headerForm(game), ...change })).toEqual({ error });
  });
  it('shows the source file without the import prefix', () => {
    expect(sourceFileName('import_1712_games.pgn')).toBe('games.pgn');
  });
});
