// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import {
  cloudBaseFor,
  cloudRelayHeaders,
  refusedWithoutCloudSession,
  stripOnlineSegments,
  stripOnlineStrings,
} from './routing';
import { liveApi } from './api/live';

const LOCAL = 'http://127.0.0.1:4100';
const CLOUD = 'https://cloud.example';

function storage(entries: Record<string, string>) {
  localStorage.clear();
  for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
}

describe('routing decision with a ready local server and a cloud session', () => {
  beforeEach(() => storage({ localApiBase: LOCAL, cloudToken: 'c', serverUrl: CLOUD }));

  it.each([
    ['/preparation/players?q=x', true],
    ['/players', true],
    ['/players/search?q=x', true],
    ['/playersx', false],
    ['/orvel/collection', true],
    ['/positions/orvel-pgn/3', true],
    ['/directe/recent', true],
    ['/directe/boards', false],
    ['/users/7/suspend', true],
    ['/admin/stats', true],
    ['/games/online:42/moves', true],
    ['/collections/online:42', true],
    ['/games/online:x/moves', false],
    ['/collection-tags?cloud=1', true],
    ['/collection-tags', false],
    ['/coaching/relations', true],
    ['/assignments?status=open', true],
    ['/repertoire-tasks', false],
    ['/repertoire-tasks/scan', false],
    ['/repertoire-tasks/7/save-to-model', false],
    ['/training/goals/log', true],
    ['/training/today', false],
    ['/class', true],
    ['/classes', false],
    ['/lessons/abc', true],
    ['/help-videos/1/share', true],
    ['/positions/stats?fen=x&referenceOnly=true', true],
    ['/positions/games?fen=x&player=Carlsen', true],
    ['/positions/games?fen=x&myGames=true', false],
    ['/collections', false],
    ['/auth/login', false],
  ])('%s → cloud: %s', (path, cloud) => {
    expect(cloudBaseFor(path)).toBe(cloud ? CLOUD : null);
  });

  it('gives the local server the cloud session for the live boards it asks the cloud for', () => {
    expect(cloudRelayHeaders('/directe/boards')).toEqual({ 'X-Cloud-Token': 'c' });
    expect(cloudRelayHeaders('/directe/board/pgn/r/0?x=1')).toEqual({ 'X-Cloud-Token': 'c' });
    expect(cloudRelayHeaders('/collections')).toEqual({});
    storage({ localApiBase: LOCAL });
    expect(cloudRelayHeaders('/directe/boards')).toEqual({});
    storage({ cloudToken: 'c' });
    expect(cloudRelayHeaders('/directe/boards')).toEqual({});
  });

  it('puts both sessions in the address of a live board stream, the cloud one only on a desktop', () => {
    storage({ localApiBase: LOCAL, cloudToken: 'c/1', serverUrl: CLOUD, token: 't' });
    expect(liveApi.boardStreamUrl('pgn', 'r 1', 0)).toBe(
      `${LOCAL}/api/directe/board-stream/pgn/r%201/0?token=t&cloudToken=c%2F1`,
    );
    storage({ cloudToken: 'c', serverUrl: CLOUD, token: 't' });
    expect(liveApi.boardStreamUrl('pgn', 'r', 2)).toBe(`${CLOUD}/api/directe/board-stream/pgn/r/2?token=t`);
  });

  it('never refuses with a cloud session', () => {
    expect(refusedWithoutCloudSession('/preparation/players')).toBe(false);
  });
});

describe('routing without a cloud session or local server', () => {
  it('sends everything to the primary server and refuses only reference searches', () => {
    storage({ localApiBase: LOCAL });
    expect(cloudBaseFor('/players/search?q=x')).toBeNull();
    expect(refusedWithoutCloudSession('/players/search?q=x')).toBe(false);
    expect(refusedWithoutCloudSession('/preparation/players')).toBe(true);
    expect(refusedWithoutCloudSession('/positions/stats?fen=x&referenceOnly=true')).toBe(true);
    expect(refusedWithoutCloudSession('/positions/stats?fen=x')).toBe(false);
  });

  it('treats a failed local server as absent', () => {
    storage({ localApiBase: LOCAL, localBackendFailed: '1', cloudToken: 'c' });
    expect(cloudBaseFor('/players')).toBeNull();
    expect(refusedWithoutCloudSession('/preparation/players')).toBe(false);
  });
});

describe('online ids towards the cloud', () => {
  it('reduces online segments and body strings to cloud ids', () => {
    expect(stripOnlineSegments('/games/online:42/moves?x=online:1')).toBe('/games/42/moves?x=online:1');
    expect(stripOnlineStrings('{"gameId":"online:7","n":"online:x"}')).toBe('{"gameId":"7","n":"online:x"}');
  });
});
