// Live games of followed players.
import { primaryBase } from '../bases';
import { cloudRelayHeaders } from '../routing';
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
  // An EventSource sends no headers: the session, and on a desktop the cloud session the local server
  // opens the cloud's stream with, go in the address.
  boardStreamUrl: (provider: string, roundId: string, gameIndex: number) => {
    const cloudToken = cloudRelayHeaders('/directe/board-stream')['X-Cloud-Token'];
    const cloud = cloudToken ? `&cloudToken=${encodeURIComponent(cloudToken)}` : '';
    const token = encodeURIComponent(readKey('token') ?? '');
    return `${primaryBase()}/api/directe/board-stream/${enc(provider)}/${enc(roundId)}/${gameIndex}?token=${token}${cloud}`;
  },
};
