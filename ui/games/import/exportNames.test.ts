import { beforeAll, describe, expect, it } from 'vitest';
import { loadChessCoreForTests } from '../../core/chess/testing';
import { collectionFileName, gameFileName } from './exportNames';

describe('download names of exports', () => {
  beforeAll(loadChessCoreForTests);

  it.each([
    [{ id: '3', white: 'Alpha, A.', black: 'Beta, B.' }, 'Alpha, A-Beta, B.pgn'],
    [{ id: '12', white: '?', black: '?' }, 'game-12.pgn'],
    [{ id: '12', white: null, black: null }, 'game-12.pgn'],
    [{ id: '5', white: 'Capablanca', black: null }, 'Capablanca.pgn'],
  ])('game %j → %s', (game, name) => {
    expect(gameFileName(game)).toBe(name);
  });

  it('names a collection by its short name, else its name, else its id', () => {
    expect(collectionFileName({ id: '1', name: 'Long name', shortName: 'Short' })).toBe('Short.pgn');
    expect(collectionFileName({ id: '1', name: 'Cuba 1921 / 1922', shortName: ' ' })).toBe(
      'Cuba 1921 1922.pgn',
    );
    expect(collectionFileName({ id: '9', name: '???' })).toBe('collection-9.pgn');
  });
});
