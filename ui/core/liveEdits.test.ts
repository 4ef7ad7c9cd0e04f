// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from './apiError';
import { addMove, Chess, type NodeRecord } from './chess';
import { loadChessCoreForTests } from './chess/testing';
import {
  forgetLiveGamesForTests,
  hasLiveEdits,
  installLiveEdits,
  liveAnswer,
  liveDetail,
  liveGame,
  LIVE_LOCKED_EVENT,
  OFFLINE_IDS_EVENT,
  readLiveGame,
  receiveLiveGame,
} from './liveEdits';
import { queryKeys } from './queries';
import { queryClient } from './queryClient';
import { apiRequest, setLiveAnswerer } from './request';

const GAME = 'live:lichess:round1:3';
const RECORD = {
  id: GAME,
  white: 'Anand',
  black: 'Carlsen',
  startingFen: null,
  startingComment: 'Round one',
};

// The broadcast's main line, numbered from 0 as the live feed numbers its moves.
function broadcast(line: string): NodeRecord[] {
  const chess = new Chess();
  let nodes: NodeRecord[] = [];
  let parent: string | null = null;
  line.split(' ').forEach((san, i) => {
    const m = chess.move(san);
    nodes = addMove(
      nodes,
      null,
      { parentId: parent, from: m.from, to: m.to, promotion: m.promotion as 'q' },
      String(i),
    ).nodes;
    parent = String(i);
  });
  chess.dispose();
  return nodes;
}

const shown = () => liveGame(GAME)?.nodes ?? [];
const byId = (id: string) => shown().find((n) => n.id === id);
const write = (route: string, method: string, body?: unknown) =>
  liveAnswer(`/games/${GAME}${route}`, method, body === undefined ? undefined : JSON.stringify(body));

async function refusal(p: Promise<unknown>): Promise<ApiError> {
  try {
    await p;
  } catch (e) {
    if (e instanceof ApiError) return e;
    throw e;
  }
  throw new Error('the write was answered');
}

let events: { type: string; detail: unknown }[];
const record = (e: Event) => events.push({ type: e.type, detail: (e as CustomEvent).detail });

beforeAll(loadChessCoreForTests);
beforeEach(() => {
  sessionStorage.clear();
  forgetLiveGamesForTests();
  events = [];
  window.addEventListener(LIVE_LOCKED_EVENT, record);
  window.addEventListener(OFFLINE_IDS_EVENT, record);
  receiveLiveGame(GAME, RECORD, broadcast('e4 c5 Nf3'));
});
afterEach(() => {
  window.removeEventListener(LIVE_LOCKED_EVENT, record);
  window.removeEventListener(OFFLINE_IDS_EVENT, record);
  setLiveAnswerer(null);
  vi.unstubAllGlobals();
});

describe('answering a live game’s writes', () => {
  it('adds a variation under a broadcast move, and finds an existing move without making one', async () => {
    const made = (await write('/nodes', 'POST', { parentId: '1', from: 'b1', to: 'c3' })) as NodeRecord & {
      created: boolean;
    };
    expect(made).toMatchObject({ id: 'u1', parentId: '1', moveSan: 'Nc3', isMainLine: false, created: true });
    const found = (await write('/nodes', 'POST', { parentId: '1', from: 'g1', to: 'f3' })) as {
      id: string;
      created: boolean;
    };
    expect(found).toMatchObject({ id: '2', created: false });
    // The next new node takes the next id: the lookup took none.
    const next = (await write('/nodes', 'POST', { parentId: 'u1', from: 'b8', to: 'c6' })) as { id: string };
    expect(next.id).toBe('u2');
    expect(shown().map((n) => n.id)).toEqual(['0', '1', '2', 'u1', 'u2']);
  });

  it('keeps a duplicate of a broadcast move as a variation', async () => {
    const dup = (await write('/nodes', 'POST', { parentId: '0', from: 'c7', to: 'c5', duplicate: true })) as {
      id: string;
      created: boolean;
    };
    expect(dup.created).toBe(true);
    expect(byId(dup.id)).toMatchObject({ moveSan: 'c5', isMainLine: false, orderIndex: 1 });
    expect(byId('1')?.isMainLine).toBe(true);
  });

  it.each([
    ['annotating a broadcast move', '/nodes/1', 'PATCH', { commentAfter: 'Sicilian' }, { id: '1' }],
    ['the starting comment alone', '', 'PATCH', { startingComment: 'Mine' }, { ok: true }],
  ])('answers %s', async (_name, route, method, body, answer) => {
    expect(await write(route, method, body)).toEqual(answer);
    expect(hasLiveEdits(GAME)).toBe(true);
  });

  it('deletes and trims the user’s own nodes', async () => {
    await write('/nodes', 'POST', { parentId: '2', from: 'd7', to: 'd6' });
    await write('/nodes', 'POST', { parentId: 'u1', from: 'd2', to: 'd4' });
    await write('/nodes/u2', 'PATCH', { commentAfter: 'Open Sicilian' });
    expect(await write('/nodes/u1/truncate', 'POST')).toEqual({
      ok: true,
      deleted: 1,
      comment: 'Open Sicilian',
      commentMoved: true,
    });
    expect(await write('/nodes/u1', 'DELETE')).toEqual({ ok: true, parentId: '2' });
    expect(shown().map((n) => n.id)).toEqual(['0', '1', '2']);
  });

  it.each([
    ['deleting a broadcast move', '/nodes/1', 'DELETE', undefined],
    ['trimming above a broadcast move', '/nodes/1/truncate', 'POST', undefined],
    ['promoting', '/nodes/1/promote', 'POST', undefined],
    ['replacing', '/nodes/2/replace', 'POST', { from: 'b1', to: 'c3' }],
    ['trimming before', '/nodes/2/truncate-before', 'POST', undefined],
    ['tagging a move', '/nodes/2/tags', 'POST', { tagId: '4' }],
    ['changing the headers', '', 'PATCH', { white: 'Someone' }],
    ['the starting comment with a header', '', 'PATCH', { startingComment: 'x', event: 'y' }],
    ['deleting the game', '', 'DELETE', undefined],
  ])('refuses %s with live_locked and the notice event', async (_name, route, method, body) => {
    const before = JSON.stringify(shown());
    const e = await refusal(write(route, method, body));
    expect([e.status, e.code, e.message]).toEqual([
      400,
      'live_locked',
      'Les jugades de la partida en directe no es poden canviar: afegeix-hi variants.',
    ]);
    expect(events.map((x) => x.type)).toEqual([LIVE_LOCKED_EVENT]);
    expect(JSON.stringify(shown())).toBe(before);
  });

  it.each([
    ['an illegal move', '/nodes', 'POST', { parentId: '2', from: 'e1', to: 'e5' }, 400, 'Jugada il·legal'],
    [
      'a move under a missing node',
      '/nodes',
      'POST',
      { parentId: 'u9', from: 'd7', to: 'd6' },
      404,
      'Node no trobat',
    ],
    ['annotating a missing node', '/nodes/u9', 'PATCH', { nag: 1 }, 404, 'Node no trobat'],
    ['deleting a missing node of the user', '/nodes/u9', 'DELETE', undefined, 404, 'Node no trobat'],
  ])('fails %s and changes nothing', async (_name, route, method, body, status, message) => {
    const e = await refusal(write(route, method, body));
    expect([e.status, e.message]).toEqual([status, message]);
    expect(hasLiveEdits(GAME)).toBe(false);
  });

  it('refuses a body that is not JSON', async () => {
    const e = await refusal(liveAnswer(`/games/${GAME}/nodes/1`, 'PATCH', '{nag: 1'));
    expect([e.status, e.code]).toEqual([400, 'invalid_body']);
  });

  it('merges PGN as the user’s nodes and records the broadcast moves it annotated', async () => {
    const answer = await write('/merge-pgn', 'POST', {
      pgn: '1. e4 c5 2. Nf3 {Main} (2. c3 d5) *',
      anchorNodeId: null,
    });
    expect(answer).toMatchObject({ ok: true, created: 2 });
    expect(byId('2')?.commentAfter).toBe('Main');
    expect(
      shown()
        .filter((n) => n.id.startsWith('u'))
        .map((n) => [n.moveSan, n.isMainLine]),
    ).toEqual([
      ['c3', false],
      ['d5', false],
    ]);
    // The broadcast then comments the same move: the user's comment stays.
    const fresh = broadcast('e4 c5 Nf3 d6').map((n) =>
      n.id === '2' ? { ...n, commentAfter: 'Broadcast' } : n,
    );
    receiveLiveGame(GAME, RECORD, fresh);
    expect(byId('2')?.commentAfter).toBe('Main');
  });

  it('leaves reads to the server', async () => {
    expect(await liveAnswer(`/games/${GAME}/nodes`, 'GET')).toBeUndefined();
  });
});

describe('new broadcast moves over the user’s edits', () => {
  it('absorbs the user’s move with its comment and names the ids that moved', async () => {
    await write('/nodes', 'POST', { parentId: '2', from: 'd7', to: 'd6' });
    await write('/nodes/u1', 'PATCH', { commentAfter: 'Najdorf next' });
    await write('/nodes', 'POST', { parentId: 'u1', from: 'd2', to: 'd4' });
    receiveLiveGame(GAME, RECORD, broadcast('e4 c5 Nf3 d6'));
    expect(byId('u1')).toBeUndefined();
    expect(byId('3')).toMatchObject({ commentAfter: 'Najdorf next', isMainLine: true });
    expect(byId('u2')).toMatchObject({ parentId: '3', isMainLine: false });
    expect(events).toEqual([{ type: OFFLINE_IDS_EVENT, detail: { u1: '3' } }]);
  });

  it('keeps a taken-back move the user worked on as a variation, and takes it back in when played again', async () => {
    await write('/nodes/2', 'PATCH', { nag: 3 });
    receiveLiveGame(GAME, RECORD, broadcast('e4 c5'));
    const kept = shown().find((n) => n.moveSan === 'Nf3');
    expect(kept).toMatchObject({ nag: 3, isMainLine: false, parentId: '1' });
    expect(kept?.id).toMatch(/^u/);
    receiveLiveGame(GAME, RECORD, broadcast('e4 c5 Nf3'));
    expect(byId('2')).toMatchObject({ nag: 3, isMainLine: true });
    expect(events.map((e) => e.detail)).toEqual([{ 2: kept?.id }, { [kept!.id]: '2' }]);
  });

  it('shows the broadcast as it is while the user edited nothing', () => {
    const fresh = broadcast('e4 c5 Nf3 d6');
    receiveLiveGame(GAME, RECORD, fresh);
    expect(shown()).toBe(fresh);
    expect(sessionStorage.length).toBe(0);
  });
});

describe('across a reload of the page', () => {
  it('keeps the edits and the ids', async () => {
    await write('/nodes', 'POST', { parentId: '2', from: 'b8', to: 'c6' });
    await write('', 'PATCH', { startingComment: '' });
    forgetLiveGamesForTests(); // the page is loaded again; session storage stays
    receiveLiveGame(GAME, RECORD, broadcast('e4 c5 Nf3 d6'));
    expect(byId('u1')).toMatchObject({ moveSan: 'Nc6', orderIndex: 1 });
    expect(liveGame(GAME)?.game?.startingComment).toBeNull();
    const next = (await write('/nodes', 'POST', { parentId: '3', from: 'd2', to: 'd4' })) as { id: string };
    expect(next.id).toBe('u2');
  });

  it('reads a buffer stored with the edited keys alone, and ignores one without nodes', () => {
    const nodes = broadcast('e4 c5').map((n) => (n.id === '1' ? { ...n, commentAfter: 'stored' } : n));
    sessionStorage.setItem(`vkLiveEdits:${GAME}`, JSON.stringify({ nodes, edited: ['/e4/c5'], seq: 4 }));
    forgetLiveGamesForTests();
    receiveLiveGame(GAME, RECORD, broadcast('e4 c5 Nf3'));
    expect(byId('1')?.commentAfter).toBe('stored');

    sessionStorage.setItem('vkLiveEdits:live:x:y:0', JSON.stringify({ edited: [] }));
    expect(hasLiveEdits('live:x:y:0')).toBe(false);
    expect(liveDetail('live:x:y:0', { id: 'live:x:y:0', startingComment: 'kept' }).startingComment).toBe(
      'kept',
    );
  });
});

describe('through the request layer', () => {
  it('answers a live game’s writes without a request', async () => {
    const fetchSpy = vi.fn();
    vi.stubGlobal('fetch', fetchSpy);
    installLiveEdits();
    const made = await apiRequest<{ created: boolean }>(`/games/${GAME}/nodes`, {
      method: 'POST',
      body: JSON.stringify({ parentId: '2', from: 'b8', to: 'c6' }),
    });
    expect(made.created).toBe(true);
    expect(fetchSpy).not.toHaveBeenCalled();
  });
});

describe('the game page’s reads of a live game', () => {
  it('are filled from the window as states and edits arrive, and never reach a server', async () => {
    expect(queryClient.getQueryData(queryKeys.game.one(GAME))).toMatchObject({ white: 'Anand' });
    await write('/nodes', 'POST', { parentId: '2', from: 'b8', to: 'c6' });
    const moves = queryClient.getQueryData<NodeRecord[]>(queryKeys.game.moves(GAME));
    expect(moves?.map((n) => n.id)).toEqual(['0', '1', '2', 'u1']);
    expect(readLiveGame(GAME).nodes).toEqual(moves);
    const missing = await refusal(Promise.resolve().then(() => readLiveGame('live:pgn:none:0')));
    expect([missing.status, missing.code]).toEqual([404, 'board_not_found']);
  });
});
