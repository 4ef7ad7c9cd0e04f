import { describe, expect, it } from 'vitest';
import { liveGameFrom, liveGameId, liveStartingFen, livePgnFileName, parseLiveRoute } from './liveGame';

describe('the live game page', () => {
  it.each([
    [{ provider: 'pgn', roundId: 'r-1', gameIndex: '0' }, 'live:pgn:r-1:0'],
    [{ provider: 'lichess', roundId: 'abc', gameIndex: '12' }, 'live:lichess:abc:12'],
    [{ provider: 'pgn', roundId: 'r', gameIndex: '-1' }, null],
    [{ provider: 'pgn', roundId: 'r', gameIndex: 'x' }, null],
    [{ provider: 'pgn', roundId: 'r', gameIndex: '1.5' }, null],
    [{ provider: 'pgn', roundId: '', gameIndex: '1' }, null],
    [{ roundId: 'r', gameIndex: '1' }, null],
  ])('reads the route %j', (params, id) => {
    const ref = parseLiveRoute(params);
    expect(ref && liveGameId(ref)).toBe(id);
  });

  it.each([
    ['', null],
    [null, null],
    ['rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1', null],
    ['rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -', null],
    ['8/8/8/8/8/8/8/K6k w - -', '8/8/8/8/8/8/8/K6k w - - 0 1'],
    ['8/8/8/8/8/8/8/K6k b - - 3 40', '8/8/8/8/8/8/8/K6k b - - 3 40'],
  ])('starts the record from %j', (rootFen, startingFen) => {
    expect(liveStartingFen(rootFen)).toBe(startingFen);
  });

  it('turns a board state into a reader’s game record and nodes on the local clock', () => {
    const board = {
      white: 'Anand',
      black: 'Carlsen',
      event: 'Open',
      rootFen: '',
      lastMoveAt: 10_000,
      nodes: [
        {
          tempId: 0,
          parentTempId: null,
          fenAfter: 'f0',
          san: 'e4',
          uci: 'e2e4',
          moveNumber: 1,
          isWhiteMove: true,
          isMainLine: true,
          orderIndex: 0,
        },
        {
          tempId: 1,
          parentTempId: 0,
          fenAfter: 'f1',
          san: 'c5',
          uci: 'c7c5',
          moveNumber: 1,
          isWhiteMove: false,
          isMainLine: true,
          orderIndex: 0,
          commentAfter: 'x',
        },
        {
          tempId: 2,
          parentTempId: 0,
          fenAfter: 'f2',
          san: 'e5',
          uci: 'e7e5',
          moveNumber: 1,
          isWhiteMove: false,
          isMainLine: false,
          orderIndex: 1,
        },
      ],
    };
    const { game, nodes } = liveGameFrom('live:pgn:r:0', board, 50_000, 52_000);
    expect(game).toMatchObject({
      id: 'live:pgn:r:0',
      role: 'reader',
      white: 'Anand',
      event: 'Open',
      moveCount: 1,
      startingFen: null,
      lastMoveAt: 12_000,
    });
    expect(nodes.map((n) => [n.id, n.parentId, n.moveSan, n.moveUci, n.fen, n.commentAfter])).toEqual([
      ['0', null, 'e4', 'e2e4', 'f0', null],
      ['1', '0', 'c5', 'c7c5', 'f1', 'x'],
      ['2', '0', 'e5', 'e7e5', 'f2', null],
    ]);
    expect(nodes[0]).toMatchObject({ boardAnnotations: null, tags: [] });
  });

  it.each([
    ['Carlsen, Magnus', 'Nepomniachtchi, Ian', 'Carlsen_Magnus-Nepomniachtchi_Ian.pgn'],
    [null, '', '?-?.pgn'],
    ['Ñandú--Ö', 'A'.repeat(60), `_and_--_-${'A'.repeat(40)}.pgn`],
  ])('names the PGN of %j and %j', (white, black, name) => {
    expect(livePgnFileName(white, black)).toBe(name);
  });
});
