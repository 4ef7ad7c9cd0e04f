// Live games of followed players.
import { primaryBase } from '../bases';
import { readKey } from '../storage';
import { enc, get, post } from './http';

export const liveApi = {
  recent: (players: string[], followed: unknown[]) => post('/directe/recent', { players, followed }),
  search: (name: string) => get(`/directe/search?name=${encodeURIComponent(name)}`),
  boards: (players: string[], followed: unknown[]) => post('/directe/boards', { players, followed }),
  board: (provider: string, roundId: string, gameIndex: number) =>
    get(`/directe/board/${enc(provider)}/${enc(roundId)}/${gameIndex}`),
  boardPgn: (provider: string, roundId: string, gameIndex: number) =>
    get<{ pgn: string }>(`/directe/board-pgn/${enc(provider)}/${enc(roundId)}/${gameIndex}`),
  boardStreamUrl: (provider: string, roundId: string, gameIndex: number) =>
    `${primaryBase()}/api/directe/board-stream/${enc(provider)}/${enc(roundId)}/${gameIndex}?token=${encodeURIComponent(readKey('token') ?? '')}`,
};
