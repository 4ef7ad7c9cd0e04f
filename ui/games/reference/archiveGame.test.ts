import { describe, expect, it } from 'vitest';
import { loadChessCoreForTests } from '../../core/chess/testing';
import { archiveGameFromPgn } from './archiveGame';

await loadChessCoreForTests();

describe("a shared archive's game read from its PGN", () => {
  it('is a read-only record with its headers and the whole tree', () => {
    const { game, nodes } = archiveGameFromPgn(
      'orvel:42',
      `[Event "Hastings"]\n[White "Steinitz, W"]\n[Black "?"]\n[WhiteElo "2650"]\n[BlackElo "x"]\n[Result "1-0"]\n\n{Start} 1. e4 e5 (1... c5 2. Nf3) 2. Nf3 1-0\n`,
    );
    expect(game).toMatchObject({
      id: 'orvel:42',
      role: 'reader',
      event: 'Hastings',
      white: 'Steinitz, W',
      black: null,
      whiteElo: 2650,
      blackElo: null,
      result: '1-0',
      startingFen: null,
      startingComment: 'Start',
      moveCount: 5,
    });
    const main = nodes.filter((n) => n.isMainLine).map((n) => n.moveSan);
    expect(main).toEqual(['e4', 'e5', 'Nf3']);
    expect(new Set(nodes.map((n) => n.id)).size).toBe(5);
  });

  it('keeps the starting position of a game set up from one', () => {
    const fen = '8/4P1k1/8/8/8/8/6K1/8 w - - 0 1';
    const { game, nodes } = archiveGameFromPgn('orvel:7', `[SetUp "1"]\n[FEN "${fen}"]\n\n1. e8=Q *\n`);
    expect(game.startingFen).toBe(fen);
    expect(nodes.map((n) => n.moveSan)).toEqual(['e8=Q']);
  });

  it('refuses text that is not a game', () => {
    expect(() => archiveGameFromPgn('orvel:1', '[FEN "not a position"]\n\n1. e4 *')).toThrow();
  });
});
