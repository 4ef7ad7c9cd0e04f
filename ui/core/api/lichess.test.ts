// @vitest-environment jsdom
// The Lichess explorer through a stand-in on 127.0.0.1, as the journeys use.
import { createServer, type IncomingMessage } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { LICHESS_TOKEN_KEY, LichessError, lichessApi } from './misc';

const fen = 'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1';
let heard: IncomingMessage[] = [];
let status = 200;
const server = createServer((req, res) => {
  heard.push(req);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
  res.end(status === 200 ? JSON.stringify({ white: 1, draws: 2, black: 3, moves: [] }) : '{}');
});

beforeAll(() => new Promise<void>((done) => server.listen(0, '127.0.0.1', done)));
afterAll(() => new Promise<void>((done) => server.close(() => done())));
beforeEach(() => {
  heard = [];
  localStorage.clear();
  localStorage.setItem(
    'vkLichessExplorerBase',
    `http://127.0.0.1:${(server.address() as AddressInfo).port}/`,
  );
});

describe('Lichess explorer', () => {
  it('asks the lichess database for 15 moves without top or recent games, and no token by default', async () => {
    status = 200;
    expect(await lichessApi.explorer(fen)).toEqual({ white: 1, draws: 2, black: 3, moves: [] });
    const url = new URL(heard[0]!.url!, 'http://x');
    expect(url.pathname).toBe('/lichess');
    expect(Object.fromEntries(url.searchParams)).toEqual({
      fen,
      moves: '15',
      topGames: '0',
      recentGames: '0',
    });
    expect(heard[0]!.headers.authorization).toBeUndefined();
  });

  it('sends the personal token kept on this device', async () => {
    status = 200;
    localStorage.setItem(LICHESS_TOKEN_KEY, ' lip_abc ');
    await lichessApi.explorer(fen);
    expect(heard[0]!.headers.authorization).toBe('Bearer lip_abc');
  });

  it.each([
    [404, null],
    [401, 401],
    [500, 500],
  ])('answer %d', async (code, expected) => {
    status = code;
    const answer = lichessApi.explorer(fen);
    if (expected === null) return expect(await answer).toBeNull();
    const error = await answer.catch((e: unknown) => e);
    expect(error).toBeInstanceOf(LichessError);
    expect(error).toMatchObject({ status: expected, message: `Lichess ${expected}` });
  });
});
