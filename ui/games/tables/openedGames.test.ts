import { beforeAll, describe, expect, it } from 'vitest';
import { Chess, START_FEN, type NodeRecord } from '../../core/chess';
import { loadChessCoreForTests } from '../../core/chess/testing';
import {
  MAX_OPENED,
  nodeAtPosition,
  surnameInitial,
  tabInitials,
  tabTitle,
  withOpened,
  type OpenedGame,
} from './openedGames';

beforeAll(loadChessCoreForTests);

const opened = (id: string): OpenedGame => ({ id, game: { id }, nodes: [], currentId: null });

describe('opened games', () => {
  it('a seventh drops the oldest; one already open is not opened twice', () => {
    let list: OpenedGame[] = [];
    for (const id of ['1', '2', '3', '4', '5', '6']) list = withOpened(list, opened(id));
    expect(withOpened(list, opened('3')).map((g) => g.id)).toEqual(['1', '2', '3', '4', '5', '6']);
    list = withOpened(list, opened('7'));
    expect(list).toHaveLength(MAX_OPENED);
    expect(list.map((g) => g.id)).toEqual(['2', '3', '4', '5', '6', '7']);
  });

  it.each([
    ['Carlsen, Magnus', 'C'],
    ['Magnus Carlsen', 'C'],
    ['  de la Villa, Jesús ', 'D'],
    ['ølund', 'Ø'],
    ['', '?'],
    [null, '?'],
    ['   ', '?'],
  ])('the initial of %j is %s', (name, initial) => {
    expect(surnameInitial(name)).toBe(initial);
  });

  it('a tab shows both initials and the names as its title', () => {
    expect(tabInitials({ white: 'Polgar, Judit', black: 'Anatoly Karpov' })).toBe('P-K');
    expect(tabInitials({ white: null, black: 'Karpov' })).toBe('?-K');
    expect(tabTitle({ white: 'Polgar, Judit', black: 'Karpov' })).toBe('Polgar, Judit – Karpov');
  });
});

describe('where an opened game starts', () => {
  // 1. Nf3 Nf6 2. Ng1 Ng8 3. Nf3 as the main line, 1. e4 as a variation; the position after
  // 1. Nf3 comes twice (plies 1 and 5), and once more with an en-passant field in a variation.
  function nodes(): NodeRecord[] {
    const game = new Chess(START_FEN);
    const line = ['Nf3', 'Nf6', 'Ng1', 'Ng8', 'Nf3'].map((san, i) => {
      const m = game.move(san);
      return {
        id: `m${i}`,
        fen: m.after,
        isMainLine: true,
        moveNumber: Math.floor(i / 2) + 1,
        isWhiteMove: i % 2 === 0,
      };
    });
    game.dispose();
    return line.map((n) => ({ ...n }) as unknown as NodeRecord);
  }

  it('prefers the main line, ignores the en-passant field, and falls back to the start', () => {
    const list = nodes();
    const afterNf3 = list[0]!.fen;
    expect(nodeAtPosition(list, afterNf3)).toBe('m0');
    const asVariation = list.map((n) => ({ ...n, isMainLine: false }));
    expect(nodeAtPosition([...asVariation].reverse(), afterNf3)).toBe('m0');
    const withEnPassant = afterNf3.replace(/ - (\d+ \d+)$/, ' e3 $1');
    expect(nodeAtPosition(list, withEnPassant)).toBe('m0');
    expect(nodeAtPosition(list, '8/8/8/8/8/8/8/K6k w - - 0 1')).toBeNull();
  });
});
