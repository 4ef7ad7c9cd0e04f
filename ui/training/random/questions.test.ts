import { describe, expect, it } from 'vitest';
import { Chess, samePosition, sanEquivalent, START_FEN } from '../../core/chess';
import { loadChessCoreForTests } from '../../core/chess/testing';
import {
  accuracy,
  answerQuestion,
  ask,
  askablePlies,
  cleanRange,
  gameSide,
  kingMoveUci,
  NO_SCORE,
  pickQuestion,
  plyOf,
  questionAt,
  sideOfTree,
  widenAccepted,
  type GameNodes,
  type QNode,
  type Question,
} from './questions';

// The fixtures below are played through the core when the file loads.
await loadChessCoreForTests();

// A game's nodes from lines of SAN: the first line is the main line, each further one a variation
// `[fromPly, moves]` branching before that ply of the main line.
function game(
  gameId: string,
  main: string[],
  variations: [number, string[]][] = [],
  startFen = START_FEN,
): GameNodes {
  const nodes: QNode[] = [];
  let next = 0;
  const play = (parent: QNode | null, fen: string, moves: string[], order: number) => {
    const chess = new Chess(fen);
    const made: QNode[] = [];
    let parentId = parent?.id ?? null;
    moves.forEach((san, i) => {
      const white = chess.turn() === 'w';
      const number = chess.moveNumber();
      const m = chess.move(san) as unknown as { from: string; to: string; san: string };
      const node: QNode = {
        id: `${gameId}-${next++}`,
        parentId,
        fen: chess.fen(),
        moveSan: m.san,
        moveUci: m.from + m.to,
        moveNumber: number,
        isWhiteMove: white,
        orderIndex: i === 0 ? order : 0,
      };
      nodes.push(node);
      made.push(node);
      parentId = node.id;
    });
    chess.dispose();
    return made;
  };
  const line = play(null, startFen, main, 0);
  variations.forEach(([ply, moves], v) => {
    const parent = ply > 1 ? line[ply - 2]! : null;
    play(parent, parent ? parent.fen : startFen, moves, v + 1);
  });
  return { gameId, startFen, nodes };
}

const italian = game(
  'it',
  ['e4', 'e5', 'Nf3', 'Nc6', 'Bc4', 'Bc5', 'c3', 'Nf6', 'd4'],
  [
    [2, ['c5', 'Nf3']],
    [4, ['d6', 'd4']],
  ],
);

describe('plies and ranges', () => {
  it.each([
    [{ moveNumber: 1, isWhiteMove: true }, 1],
    [{ moveNumber: 1, isWhiteMove: false }, 2],
    [{ moveNumber: 12, isWhiteMove: true }, 23],
    [{ moveNumber: 20, isWhiteMove: false }, 40],
  ])('%j is ply %i', (n, ply) => {
    expect(plyOf(n)).toBe(ply);
  });

  it.each([
    [2, 24, { from: 2, to: 24 }],
    [0, 10, { from: 1, to: 10 }],
    [8, 3, { from: 8, to: 8 }],
    ['x', 'y', { from: 2, to: 24 }],
    [90, 500, { from: 60, to: 120 }],
    [3.7, 9.2, { from: 3, to: 9 }],
  ])('range %j to %j', (from, to, range) => {
    expect(cleanRange(from, to)).toEqual(range);
  });

  it('range 2 to 24 of a White repertoire asks White moves at plies 3, 5, … only, never ply 1', () => {
    const plies = askablePlies(italian, 'white', { from: 2, to: 24 }).map(plyOf);
    expect(plies).toEqual([3, 5, 7, 9]);
  });

  it('asks Black moves of a Black repertoire', () => {
    expect(askablePlies(italian, 'black', { from: 1, to: 6 }).map((n) => n.moveSan)).toEqual([
      'e5',
      'Nc6',
      'Bc5',
    ]);
  });

  it('counts plies of a game from a set-up position by its own move numbers', () => {
    const fen = 'r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3';
    const g = game('fen', ['Bb5', 'a6', 'Ba4'], [], fen);
    expect(askablePlies(g, 'white', { from: 2, to: 24 }).map(plyOf)).toEqual([5, 7]);
    // The first move's question starts from the game's own position, not the standard start.
    const q = questionAt(g, g.nodes[0]!, 'white');
    expect(q.fen).toBe(fen);
    expect(q.mainSan).toBe('Bb5');
  });
});

describe('the side of a game', () => {
  const blackRep = game(
    'b',
    ['e4', 'c5', 'Nf3', 'd6', 'd4', 'cxd4'],
    [
      [1, ['d4', 'Nf6']],
      [3, ['Nc3', 'Nc6']],
      [3, ['c3', 'd5']],
    ],
  );
  it.each([
    ['White only', { isRepertoireWhite: true }, blackRep, 'white'],
    ['Black only', { isRepertoireBlack: true }, italian, 'black'],
    [
      'both: the tree branching on White moves is Black',
      { isRepertoireWhite: true, isRepertoireBlack: true },
      blackRep,
      'black',
    ],
    [
      'both: the tree branching on Black moves is White',
      { isRepertoireWhite: true, isRepertoireBlack: true },
      italian,
      'white',
    ],
    [
      'both: a single line is White',
      { isRepertoireWhite: true, isRepertoireBlack: true },
      game('l', ['e4', 'e5']),
      'white',
    ],
    ['neither', {}, italian, null],
  ] as const)('%s', (_, c, g, side) => {
    expect(gameSide(c, g.nodes)).toBe(side);
  });

  it('ties go to White', () => {
    expect(
      sideOfTree(
        game(
          't',
          ['e4', 'e5', 'Nf3'],
          [
            [1, ['d4']],
            [2, ['c5']],
          ],
        ).nodes,
      ),
    ).toBe('white');
  });
});

describe('a question', () => {
  it('accepts the main move and its variations, the main one drawn', () => {
    const e5 = italian.nodes.find((n) => n.moveSan === 'e5')!;
    const q = questionAt(italian, e5, 'black');
    expect(q).toMatchObject({
      gameId: 'it',
      side: 'black',
      mainSan: 'e5',
      mainUci: 'e7e5',
      acceptedSan: ['e5', 'c5'],
    });
    expect(samePosition(q.fen, italian.nodes[0]!.fen)).toBe(true);
    // Six fields for the board, though nodes keep four.
    const four = {
      ...italian,
      nodes: italian.nodes.map((n) => ({ ...n, fen: n.fen.split(' ').slice(0, 4).join(' ') })),
    };
    expect(
      questionAt(
        four,
        four.nodes.find((n) => n.moveSan === 'e5')!,
        'black',
      ).fen,
    ).toBe('rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1');
  });

  it('accepts the moves other games of the repertoire hold in the same position', () => {
    const scotch = game('sc', ['e4', 'e5', 'Nf3', 'Nc6', 'd4']);
    const viaNf3 = game('tr', ['Nf3', 'Nc6', 'e4', 'e5', 'Bb5']);
    const nc6 = italian.nodes.find((n) => n.moveSan === 'Nc6')!;
    const bc4 = italian.nodes.find((n) => n.moveSan === 'Bc4')!;
    const q = questionAt(italian, bc4, 'white');
    expect(q.acceptedSan).toEqual(['Bc4']);
    expect(samePosition(q.fen, nc6.fen)).toBe(true);
    // d4 from the Scotch, Bb5 reached by transposition; the Italian's own Bc4 stays first.
    expect(widenAccepted(q, [italian, scotch, viaNf3], samePosition).acceptedSan).toEqual([
      'Bc4',
      'd4',
      'Bb5',
    ]);
  });

  it.each([
    ['e1h1', 'O-O', 'e1g1'],
    ['e1a1', 'O-O-O', 'e1c1'],
    ['e8h8', 'O-O+', 'e8g8'],
    ['e1g1', 'O-O', 'e1g1'],
    ['g1f3', 'Nf3', 'g1f3'],
  ])('%s for %s is drawn as %s', (uci, san, drawn) => {
    expect(kingMoveUci(uci, san)).toBe(drawn);
  });

  it('picks within the range, skipping games that cannot be read or have nothing in range', async () => {
    const short = game('short', ['e4']);
    const games = new Map([
      ['it', italian],
      ['short', short],
    ]);
    const load = async (id: string) =>
      id === 'broken' ? Promise.reject(new Error('gone')) : (games.get(id) ?? null);
    const seen = new Set<string>();
    for (let seed = 0; seed < 20; seed++) {
      let s = seed + 1;
      const random = () => ((s = (s * 16807) % 2147483647) - 1) / 2147483646;
      const q = await pickQuestion(
        ['broken', 'short', 'it'],
        load,
        () => 'white',
        { from: 2, to: 24 },
        random,
      );
      if (!q) continue;
      expect(q.gameId).toBe('it');
      seen.add(q.mainSan);
    }
    expect([...seen].every((san) => ['Nf3', 'Bc4', 'c3', 'd4'].includes(san))).toBe(true);
    expect(seen.size).toBeGreaterThan(1);
  });

  it('gives up after twelve tries without a position in range', async () => {
    let tries = 0;
    const q = await pickQuestion(
      ['it'],
      async () => (tries++, italian),
      () => 'white',
      { from: 30, to: 40 },
    );
    expect(q).toBeNull();
    expect(tries).toBe(12);
    expect(
      await pickQuestion(
        [],
        async () => italian,
        () => 'white',
        { from: 1, to: 9 },
      ),
    ).toBeNull();
  });
});

describe('answers and counters', () => {
  const q: Question = {
    gameId: 'g',
    fen: START_FEN,
    side: 'white',
    acceptedSan: ['Nbd2', 'c4'],
    mainSan: 'Nbd2',
    mainUci: 'b1d2',
  };
  const play = (moves: string[], revealed = false) => {
    let asked = { ...ask(q), revealed };
    let score = NO_SCORE;
    const reports = [];
    for (const san of moves) {
      const r = answerQuestion(asked, score, san, sanEquivalent);
      asked = r.asked;
      score = r.score;
      if (r.report) reports.push(r.report);
    }
    return { asked, score, reports };
  };

  it.each([
    ['right at once', ['Nd2'], false, { correct: 1, wrong: 0, total: 1 }, [true]],
    ['a variation', ['c4'], false, { correct: 1, wrong: 0, total: 1 }, [true]],
    ['two wrong tries, then right', ['e4', 'd4', 'Nbd2'], false, { correct: 1, wrong: 1, total: 2 }, [false]],
    ['revealed, then played', ['Nbd2'], true, { correct: 1, wrong: 0, total: 1 }, [false]],
    ['wrong only', ['e4'], false, { correct: 0, wrong: 1, total: 1 }, [false]],
  ])('%s', (_, moves, revealed, score, successes) => {
    const r = play(moves, revealed);
    expect(r.score).toEqual(score);
    expect(r.reports.map((x) => x.success)).toEqual(successes);
  });

  it('reports the first move only, with its counts', () => {
    expect(play(['e4', 'Nbd2']).reports).toEqual([{ success: false, correctMoves: 0, wrongMoves: 1 }]);
    expect(play(['c4']).reports).toEqual([{ success: true, correctMoves: 1, wrongMoves: 0 }]);
  });

  it.each([
    [{ correct: 0, wrong: 0, total: 0 }, 0],
    [{ correct: 2, wrong: 1, total: 3 }, 67],
  ])('accuracy of %j', (score, pct) => {
    expect(accuracy(score)).toBe(pct);
  });
});
