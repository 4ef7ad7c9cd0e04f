// @vitest-environment jsdom
import 'fake-indexeddb/auto';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../apiError';
import { t } from '../i18n';
import type { NodeRecord } from '../chess';
import { loadChessCoreForTests } from '../chess/testing';
import { markNetworkFailed, resetConnectionState } from '../connection';
import { apiRequest, SESSION_EXPIRED_EVENT, setOfflineStore } from '../request';
import type { QueuedWrite } from './apply';
import type { TrainingRecord } from '../api/training';
import { openKv } from './db';
import { readIdMap } from './idMap';
import { readMoves } from './keptMoves';
import { keys } from './keys';
import { downloadCollection } from './download';
import { removeUnreadable } from './choices';
import { forgetUnreadable, unreadableRecords } from './records';
import { replayPass, RUN_EDITS } from './replay';
import { keepAnswer, offlineAnswer, offlineStatus, offlineWrite, pendingRead, refreshStatus } from './store';
import { freshDatabase, keepCollection, line, signIn, UID } from './testing';

const BASE = 'http://server.test';

interface Sent {
  method: string;
  path: string;
  headers: Record<string, string>;
  body?: unknown;
}
let sent: Sent[];
// Requests that carried several tree edits (their edits are in `sent` one by one).
let runs: Sent[];
let editsRouteMissing: boolean;
// The stand-in server answers each request with the first matching handler, in order.
let handlers: ((s: Sent) => Response | 'cut' | undefined)[];

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });

beforeAll(loadChessCoreForTests);
beforeEach(async () => {
  localStorage.clear();
  localStorage.setItem('serverUrl', BASE);
  resetConnectionState();
  signIn();
  await freshDatabase();
  sent = [];
  runs = [];
  editsRouteMissing = false;
  handlers = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    const s: Sent = {
      method: init.method ?? 'GET',
      path: url.replace(`${BASE}/api`, ''),
      headers: (init.headers ?? {}) as Record<string, string>,
      body: init.body ? JSON.parse(init.body as string) : undefined,
    };
    if (s.method === 'POST' && /^\/offline\/games\/\d+\/edits$/.test(s.path)) return answerEdits(s);
    return answerOne(s);
  });
  setOfflineStore({ answer: offlineAnswer, pendingRead, write: offlineWrite, keep: keepAnswer });
});
afterEach(() => {
  setOfflineStore(null);
  vi.unstubAllGlobals();
});

function answerOne(s: Sent): Response {
  sent.push(s);
  for (const h of handlers) {
    const answer = h(s);
    if (answer === 'cut') throw new TypeError('Failed to fetch');
    if (answer) return answer;
  }
  throw new TypeError('Failed to fetch');
}

// Tree edits sent together reach the handlers one by one, as the server runs each through its own
// route: nodes made by earlier moves of the request named by their answers' ids, nothing after a
// refusal applied, and a cut connection losing the whole answer.
async function answerEdits(s: Sent): Promise<Response> {
  runs.push(s);
  if (editsRouteMissing) return json(404, { error: 'Not found', code: 'not_found' });
  interface Edit {
    editId: string;
    method: string;
    path: string;
    body?: Record<string, unknown>;
    tempId?: string;
  }
  const made = new Map<string, string>();
  const named = (id: unknown) => (typeof id === 'string' ? (made.get(id) ?? id) : id);
  const results: unknown[] = [];
  let refused = false;
  for (const edit of (s.body as { edits: Edit[] }).edits) {
    if (refused) {
      results.push({ editId: edit.editId, notApplied: true });
      continue;
    }
    const body = edit.body && { ...edit.body };
    for (const field of ['parentId', 'anchorNodeId', 'nodeId'])
      if (body && field in body) body[field] = named(body[field]);
    const answer = answerOne({
      method: edit.method,
      path: edit.path.replace(/\/nodes\/(-\d+)/, (_w, id: string) => `/nodes/${named(id) as string}`),
      headers: { ...s.headers, 'X-Client-Edit-Id': edit.editId },
      body,
    });
    const text = await answer.text();
    const value: unknown = text ? JSON.parse(text) : null;
    const id = (value as { id?: unknown } | null)?.id;
    if (edit.tempId && answer.ok && id !== undefined) made.set(edit.tempId, String(id));
    results.push({ editId: edit.editId, status: answer.status, body: value });
    refused = !answer.ok;
  }
  return json(200, { results });
}

const GAME = {
  id: '100',
  databaseId: '10',
  white: 'Tal',
  black: 'Botvinnik',
  event: 'Match',
  startingFen: null,
};

async function keepGame(moves = line('e4 e5')) {
  await keepCollection('10', 'Openings', [{ detail: GAME, moves }], {
    '/collections': [
      { id: '10', name: 'Openings' },
      { id: '11', name: 'Other' },
    ],
  });
}

async function queue(): Promise<[string, QueuedWrite][]> {
  const db = (await openKv())!;
  const tx = db.transaction('kv');
  const range = IDBKeyRange.bound(keys.queuePrefix(UID), `${keys.queuePrefix(UID)}\uffff`);
  const ks = (await tx.store.getAllKeys(range)) as string[];
  const vs = (await tx.store.getAll(range)) as QueuedWrite[];
  return ks.map((k, i) => [k, vs[i]!]);
}
const keptMoves = async (game = '100') => (await readMoves((await openKv())!, UID, game))!;

const post = (path: string, body?: unknown) =>
  apiRequest<Record<string, unknown>>(path, {
    method: 'POST',
    body: body === undefined ? undefined : JSON.stringify(body),
  });

function goOffline() {
  markNetworkFailed();
}

describe('offline writes', () => {
  beforeEach(async () => {
    await keepGame();
    goOffline();
  });

  it('answers an existing move without queuing and queues a new one with a temporary id', async () => {
    const same = await post('/games/100/nodes', { parentId: '1', from: 'e7', to: 'e5' });
    expect(same).toMatchObject({ id: '2', created: false });
    expect(await queue()).toHaveLength(0);

    const knight = await post('/games/100/nodes', { parentId: '2', from: 'g1', to: 'f3' });
    expect(knight).toMatchObject({ moveSan: 'Nf3', created: true, parentId: '2' });
    expect(knight.id).toMatch(/^-\d+$/);
    expect(knight.fenHash).toMatch(/^[0-9a-f]{64}$/);
    const reply = await post('/games/100/nodes', { parentId: knight.id, from: 'b8', to: 'c6' });

    const q = await queue();
    expect(q.map(([, e]) => [e.path, e.tempId, JSON.parse(e.body!).parentId])).toEqual([
      ['/games/100/nodes', knight.id, '2'],
      ['/games/100/nodes', reply.id, knight.id],
    ]);
    expect(q[0]![1].editId).toMatch(/^[0-9a-f]{32}$/);
    expect(q[0]![1].editId).not.toBe(q[1]![1].editId);
    expect((await keptMoves()).map((n) => n.moveSan)).toEqual(['e4', 'e5', 'Nf3', 'Nc6']);
    expect(offlineStatus().pending).toBe(2);
  });

  it.each([
    [
      'an illegal move',
      () => post('/games/100/nodes', { parentId: '2', from: 'e1', to: 'e5' }),
      400,
      'Jugada il·legal',
    ],
    [
      'a move under an unknown node',
      () => post('/games/100/nodes', { parentId: '99', from: 'g1', to: 'f3' }),
      400,
      'Jugada il·legal',
    ],
    ['an unknown node', () => post('/games/100/nodes/99/promote'), 404, 'Node no trobat'],
    ['a game not kept', () => post('/games/555/nodes', { from: 'e2', to: 'e4' }), 0, t('offline.readOnly')],
    [
      'a rename',
      () => apiRequest('/collections/10', { method: 'PATCH', body: '{"name":"x"}' }),
      0,
      t('offline.readOnly'),
    ],
  ])('refuses %s and changes nothing', async (_name, write, status, message) => {
    const before = await keptMoves();
    const e = (await write().catch((x: unknown) => x)) as ApiError;
    expect(e).toBeInstanceOf(ApiError);
    expect([e.status, e.message]).toEqual([status, message]);
    expect(await keptMoves()).toEqual(before);
    expect(await queue()).toHaveLength(0);
  });

  it('annotates the kept tree and queues in one step', async () => {
    const answer = await apiRequest<{ id: string; changes: { changed: NodeRecord[] } }>(
      '/games/100/nodes/2',
      {
        method: 'PATCH',
        body: JSON.stringify({ commentAfter: 'solid', nag: 1 }),
      },
    );
    expect(answer.id).toBe('2');
    expect(answer.changes.changed.map((n) => [n.id, n.commentAfter])).toEqual([['2', 'solid']]);
    expect((await keptMoves()).find((n) => n.id === '2')).toMatchObject({ commentAfter: 'solid', nag: 1 });
    expect(await queue()).toHaveLength(1);
  });

  it('copies a game and edits the copy under its temporary id', async () => {
    const copy = await post('/games/100/copy-to/11');
    expect(copy).toMatchObject({ targetName: 'Other', already: false });
    const id = copy.gameId as string;
    expect(await apiRequest(`/games/${id}`)).toMatchObject({ id, databaseId: '11', white: 'Tal' });
    const copied = await keptMoves(id);
    expect(copied.map((n) => n.moveSan)).toEqual(['e4', 'e5']);
    expect(copied.every((n) => /^-\d+$/.test(n.id))).toBe(true);
    const rows = (await apiRequest<{ games: { id: string }[] }>('/collections/11/games')).games;
    expect(rows.map((r) => r.id)).toEqual([id]);

    await post(`/games/${id}/nodes`, { parentId: copied[1]!.id, from: 'g1', to: 'f3' });
    const q = await queue();
    expect(q.map(([, e]) => e.path)).toEqual(['/games/100/copy-to/11', `/games/${id}/nodes`]);
    expect(q[0]![1]).toMatchObject({ tempGameId: id });
    expect(q[0]![1].created!.map((c) => c.tempId)).toEqual(copied.map((n) => n.id));
  });

  it("duplicates into the game's own collection with the copy's event", async () => {
    const { gameId } = await post('/games/100/duplicate');
    expect(await apiRequest(`/games/${gameId as string}`)).toMatchObject({
      event: 'Match (còpia)',
      databaseId: '10',
    });
    expect(offlineStatus().collections[0]!.gameIds[0]).toBe(gameId);
  });

  it('queues a separate copy per game of a bulk copy, each under its own key', async () => {
    const answer = await post('/collections/10/bulk-copy', {
      targetId: '11',
      gameIds: ['100', '100', '404'],
    });
    expect(answer).toMatchObject({ copied: 2, targetId: '11', targetName: 'Other', created: false });
    const q = await queue();
    expect(q.map(([, e]) => e.path)).toEqual(['/games/100/copy-to/11', '/games/100/copy-to/11']);
    expect(new Set(q.map(([k]) => k)).size).toBe(2);
    expect(q[0]![1].tempGameId).not.toBe(q[1]![1].tempGameId);
  });

  it('moves games between kept lists and index entries', async () => {
    await keepCollection('11', 'Other', []);
    expect(await post('/collections/10/bulk-move', { targetId: '11', gameIds: ['100'] })).toMatchObject({
      moved: 1,
    });
    const ids = (c: string) =>
      apiRequest<{ games: { id: string }[] }>(`/collections/${c}/games`).then((a) =>
        a.games.map((g) => g.id),
      );
    expect([await ids('10'), await ids('11')]).toEqual([[], ['100']]);
    expect(offlineStatus().collections.map((c) => [c.id, c.games])).toEqual([
      ['10', 0],
      ['11', 1],
    ]);
    expect(await queue()).toHaveLength(1);
  });

  it('keeps queue keys after a later one left by another tab or an earlier run', async () => {
    const db = (await openKv())!;
    const future = keys.queue(UID, Date.now() + 3_600_000);
    await db.put(
      'kv',
      { method: 'POST', path: '/training/games/100/line', body: '{}', editId: 'a'.repeat(32) },
      future,
    );
    await post('/training/games/100/line', {});
    const q = await queue();
    expect(q.map(([k]) => k)[0]).toBe(future);
    expect(q[1]![0] > future).toBe(true);
  });

  it('trains offline: attempts update the kept record', async () => {
    const r = await post('/training/games/100/attempt', { success: true, correctMoves: 3, wrongMoves: 1 });
    expect(r).toMatchObject({ attempts: 1, successes: 1, state: 'learning', totalCorrectMoves: 3 });
    expect(await apiRequest('/training/games/100')).toEqual(r);
  });
});

describe('online writes to kept games', () => {
  beforeEach(() => keepGame());

  it('are sent with an edit id, and queued under it when the send fails', async () => {
    handlers.push((s) => (s.method === 'POST' ? 'cut' : undefined));
    const node = await post('/games/100/nodes', { parentId: '2', from: 'g1', to: 'f3' });
    expect(node).toMatchObject({ created: true, moveSan: 'Nf3' });
    const editId = sent[0]!.headers['X-Client-Edit-Id'];
    expect(editId).toMatch(/^[0-9a-f]{32}$/);
    expect((await queue())[0]![1].editId).toBe(editId);
  });

  it('queue behind queued writes instead of overtaking them', async () => {
    goOffline();
    const knight = await post('/games/100/nodes', { parentId: '2', from: 'g1', to: 'f3' });
    resetConnectionState();
    sent = [];
    await apiRequest('/games/100/nodes/2', {
      method: 'PATCH',
      body: JSON.stringify({ commentAfter: 'newer' }),
    });
    await post('/games/100/nodes', { parentId: knight.id, from: 'b8', to: 'c6' });
    expect(sent.filter((s) => s.method !== 'GET')).toEqual([]);
    expect(await queue()).toHaveLength(3);
    // And the game's reads come from the kept copy, which has the queued changes.
    const moves = await apiRequest<NodeRecord[]>('/games/100/moves');
    expect(moves.map((n) => n.moveSan)).toEqual(['e4', 'e5', 'Nf3', 'Nc6']);
  });

  it('leave other games to the server', async () => {
    handlers.push(() => json(200, { ok: true }));
    await post('/games/555/nodes/1/promote');
    expect(sent[0]!.headers['X-Client-Edit-Id']).toBeUndefined();
  });
});

// A server stand-in for replays: node ids from 900 up, game ids from 500 up, a scripted failure by
// position of the write.
function replayServer(failures: Record<number, Response | 'cut' | 'lost'> = {}) {
  let writes = 0;
  let nextNode = 900;
  const answered = new Map<string, unknown>();
  const serverMoves: NodeRecord[] = line('e4 e5');
  handlers.push((s) => {
    if (s.method === 'GET' && /\/moves$/.test(s.path)) return json(200, serverMoves);
    if (s.method === 'GET') return json(200, { id: s.path.split('/')[2] });
    const editId = s.headers['X-Client-Edit-Id'] ?? '';
    if (answered.has(editId)) return json(200, answered.get(editId));
    writes += 1;
    const failure = failures[writes];
    if (failure && failure !== 'lost') return failure;
    let answer: unknown = { ok: true };
    if (/\/nodes$/.test(s.path)) answer = { id: String(nextNode++), created: true };
    if (/copy-to/.test(s.path)) answer = { gameId: '500' };
    answered.set(editId, answer);
    if (failure === 'lost') return 'cut';
    return json(200, answer);
  });
  return { writes: () => writes };
}

describe('replay', () => {
  beforeEach(async () => {
    await keepGame();
    goOffline();
  });

  async function queueFour() {
    const knight = await post('/games/100/nodes', { parentId: '2', from: 'g1', to: 'f3' });
    await post('/games/100/nodes', { parentId: knight.id, from: 'b8', to: 'c6' });
    await apiRequest('/games/100/nodes/1', { method: 'PATCH', body: '{"commentAfter":"x"}' });
    await post('/training/games/100/line', { line: 1 });
    resetConnectionState();
    return knight.id as string;
  }
  const run = async () => replayPass((await openKv())!, UID);
  const writesSent = () => sent.filter((s) => s.method !== 'GET');

  it('sends every write in order with server ids in place of temporary ones', async () => {
    const knight = await queueFour();
    replayServer();
    const result = await run();
    expect(result).toMatchObject({ handled: 4, stopped: null });
    expect(result.mapped[knight]).toBe('900');
    expect(writesSent().map((s) => [s.path, (s.body as { parentId?: string })?.parentId])).toEqual([
      ['/games/100/nodes', '2'],
      ['/games/100/nodes', '900'],
      ['/games/100/nodes/1', undefined],
      ['/training/games/100/line', undefined],
    ]);
    for (const s of writesSent()) expect(s.headers).toMatchObject({ 'X-Offline-Replay': '1' });
    expect(await queue()).toEqual([]);
  });

  // The first three writes go in one request (moves and a comment on one game): a refusal inside it
  // keeps the writes from that one on; a cut connection loses the whole answer, so all four stay and
  // are answered by their edit ids when sent again.
  const fromThird = ['/games/100/nodes/1', '/training/games/100/line'];
  it.each([
    ['no connection', 'cut' as const, 'network', 0, ['/games/100/nodes', '/games/100/nodes', ...fromThird]],
    ['a lost session', json(401, { error: 'expired' }), 'session', 2, fromThird],
    ['a suspended account', json(403, { error: 'x', code: 'account_suspended' }), 'session', 2, fromThird],
    ['a busy server', json(429, {}), 'retry', 2, fromThird],
    ['a failing server', json(503, {}), 'retry', 2, fromThird],
  ])('stops at %s and keeps that write and the rest', async (_name, failure, stopped, handled, kept) => {
    await queueFour();
    replayServer({ 3: failure });
    // A session ended inside a run asks for a sign-in as a refused request does.
    let signInAsked = false;
    const asked = () => (signInAsked = true);
    window.addEventListener(SESSION_EXPIRED_EVENT, asked);
    expect(await run()).toMatchObject({ handled, stopped });
    window.removeEventListener(SESSION_EXPIRED_EVENT, asked);
    expect(signInAsked).toBe(stopped === 'session');
    expect((await queue()).map(([, e]) => e.path)).toEqual(kept);
  });

  it('reads an id map stored whole and adds each id it learns as a record of its own', async () => {
    const knight = await queueFour();
    const db = (await openKv())!;
    await db.put('kv', { '-5': '777' }, keys.map(UID));
    const late = { method: 'PATCH', path: '/games/100/nodes/-5', body: '{"nag":1}', editId: 'e'.repeat(32) };
    await db.put('kv', late, keys.queue(UID, 9e15));
    replayServer();
    await run();
    expect(writesSent().at(-1)!.path).toBe('/games/100/nodes/777');
    expect(await db.get('kv', keys.mapEntry(UID, knight))).toBe('900');
    expect(await db.get('kv', keys.map(UID))).toEqual({ '-5': '777' });
    const map = await readIdMap(db, UID);
    expect(map).toMatchObject({ '-5': '777', [knight]: '900' });
    expect(Object.keys(map)).toHaveLength(3); // the reply to the knight too
  });

  it('sends in the same pass a write queued while it runs', async () => {
    await queueFour();
    const db = (await openKv())!;
    const later = {
      method: 'POST',
      path: '/training/games/100/line',
      body: '{"line":2}',
      editId: 'f'.repeat(32),
    };
    handlers.push((s) => {
      if (s.method === 'POST' && s.path === '/games/100/nodes' && !sent.some((o) => o.body === later))
        void db.put('kv', later, keys.queue(UID, 9e15));
      return undefined;
    });
    replayServer();
    expect(await run()).toMatchObject({ handled: 5, stopped: null });
    expect(writesSent().at(-1)!.body).toEqual({ line: 2 });
    expect(await queue()).toEqual([]);
  });

  it('keeps a refusal and the writes that need its ids, and sends the others', async () => {
    await queueFour();
    replayServer({ 1: json(409, { error: 'Deleted', code: 'game_deleted' }) });
    const result = await run();
    expect(result).toMatchObject({ handled: 3, stopped: null });
    expect(writesSent().map((s) => s.path)).toEqual([
      '/games/100/nodes',
      '/games/100/nodes/1',
      '/training/games/100/line',
    ]);
    const q = await queue();
    expect(q.map(([, e]) => [!!e.refused, !!e.heldBy])).toEqual([
      [true, false],
      [false, true],
    ]);
    expect(q[0]![1].refused).toMatchObject({ status: 409, code: 'game_deleted', message: 'Deleted' });
    // The user's version stays: neither the server's tree nor a later read replaces it.
    await refreshStatus();
    expect((await keptMoves()).map((n) => n.moveSan)).toEqual(['e4', 'e5', 'Nf3', 'Nc6']);
    keepAnswer('/games/100/moves', line('e4 e5'));
    expect((await keptMoves()).map((n) => n.moveSan)).toEqual(['e4', 'e5', 'Nf3', 'Nc6']);
    expect(offlineStatus()).toMatchObject({ pending: 0, refused: 2 });
    // A second replay sends neither.
    sent = [];
    expect(await run()).toMatchObject({ handled: 0 });
    expect(writesSent()).toEqual([]);
  });

  it('sends a write whose answer was lost again with the same edit id, applied once', async () => {
    await queueFour();
    const server = replayServer({ 2: 'lost' });
    // The first and second went in one request whose answer was lost: both are sent again.
    expect(await run()).toMatchObject({ handled: 0, stopped: 'network' });
    const [first, second] = writesSent()
      .slice(1, 3)
      .map((s) => s.headers['X-Client-Edit-Id']);
    expect(first).toBeDefined();
    expect(second).toBeUndefined();
    expect(await run()).toMatchObject({ handled: 4, stopped: null });
    const ids = writesSent().map((s) => s.headers['X-Client-Edit-Id']);
    expect(ids.filter((id) => id === first)).toHaveLength(2);
    expect(server.writes()).toBe(4);
  });

  it('sends tree edits of one game together, up to the cap, and other writes alone', async () => {
    await queueFour();
    goOffline();
    for (let i = 0; i <= RUN_EDITS; i += 1)
      await apiRequest('/games/100/nodes/2', {
        method: 'PATCH',
        body: JSON.stringify({ commentAfter: `c${i}` }),
      });
    resetConnectionState();
    replayServer();
    expect(await run()).toMatchObject({ handled: 4 + RUN_EDITS + 1, stopped: null });
    const edits = runs.map((r) => (r.body as { edits: { path: string; tempId?: string }[] }).edits);
    expect(runs.map((r) => r.path)).toEqual(['/offline/games/100/edits', '/offline/games/100/edits']);
    expect(edits.map((e) => e.length)).toEqual([3, RUN_EDITS]);
    // The reply names the knight by its temporary id; the server takes the id its answer gave.
    expect(edits[0]!.map((e) => !!e.tempId)).toEqual([true, true, false]);
    expect((runs[0]!.body as { edits: { body: { parentId: string } }[] }).edits[1]!.body.parentId).toMatch(
      /^-/,
    );
    expect((writesSent()[1]!.body as { parentId: string }).parentId).toBe('900');
    // The training write and the last comment went alone, each as it always did.
    expect(writesSent().map((s) => s.path)).toHaveLength(4 + RUN_EDITS + 1);
    expect(writesSent().at(-1)!.body).toEqual({ commentAfter: `c${RUN_EDITS}` });
    expect(await queue()).toEqual([]);
  });

  it('ends a run before an edit that names a node a pasted line made', async () => {
    await post('/games/100/merge-pgn', { pgn: '1. e4 e5 2. Nf3 *' });
    const knight = (await keptMoves()).find((n) => n.moveSan === 'Nf3')!;
    await apiRequest(`/games/100/nodes/${knight.id}`, { method: 'PATCH', body: '{"commentAfter":"x"}' });
    resetConnectionState();
    // The pasted knight is read back from the server (as node 3) before the comment can name it.
    handlers.push((s) =>
      s.method === 'GET' && /\/moves$/.test(s.path) ? json(200, line('e4 e5 Nf3')) : undefined,
    );
    replayServer();
    expect(await run()).toMatchObject({ handled: 2, stopped: null });
    expect(runs).toEqual([]);
    expect(writesSent().map((s) => s.path)).toEqual(['/games/100/merge-pgn', '/games/100/nodes/3']);
  });

  it('sends one by one to a server that takes no edits together', async () => {
    await queueFour();
    editsRouteMissing = true;
    replayServer();
    expect(await run()).toMatchObject({ handled: 4, stopped: null });
    expect(runs).toHaveLength(1);
    expect(writesSent().map((s) => s.path)).toEqual([
      '/games/100/nodes',
      '/games/100/nodes',
      '/games/100/nodes/1',
      '/training/games/100/line',
    ]);
    expect(await queue()).toEqual([]);
  });

  it('moves a copy replayed to its server id and maps its nodes', async () => {
    const { gameId } = await post('/games/100/copy-to/11');
    const copied = await keptMoves(gameId as string);
    resetConnectionState();
    replayServer();
    const result = await run();
    expect(result.mapped[gameId as string]).toBe('500');
    expect(result.mapped[copied[0]!.id]).toBe('1');
    expect(result.mapped[copied[1]!.id]).toBe('2');
    const db = (await openKv())!;
    expect(await db.get('kv', keys.answer(UID, `/games/${gameId as string}`))).toBeUndefined();
    expect(await db.get('kv', keys.answer(UID, '/games/500'))).toEqual({ id: '500' });
    await refreshStatus();
    expect(offlineStatus().collections[0]!.gameIds).toEqual(['500', '100']);
    expect(await readIdMap(db, UID)).toMatchObject({ [gameId as string]: '500' });
  });
});

describe('updating a kept copy', () => {
  beforeEach(() => keepGame());

  it('is refused while changes to its games wait, and the kept changes stay', async () => {
    goOffline();
    await post('/games/100/nodes', { parentId: '2', from: 'g1', to: 'f3' });
    resetConnectionState();
    // The server is there for reads, but the queued write cannot get through.
    handlers.push((s) =>
      s.method === 'GET' ? json(200, { id: '10', name: 'Openings', gameCount: 1 }) : 'cut',
    );
    expect(await downloadCollection('10', 'Openings')).toBe(false);
    expect(offlineStatus()).toMatchObject({
      error: t('offline.updatePending'),
      downloading: null,
      pending: 1,
    });
    expect((await keptMoves()).map((n) => n.moveSan)).toEqual(['e4', 'e5', 'Nf3']);
    expect(sent.some((s) => s.path.startsWith('/offline/'))).toBe(false);
  });

  it('refuses a collection too large to keep before reading its games', async () => {
    handlers.push(() => json(200, { id: '12', name: 'Archive', gameCount: 10_001 }));
    expect(await downloadCollection('12', 'Archive')).toBe(false);
    expect(offlineStatus().error).toBe(t('offline.tooLarge', { count: 10_000 }));
    expect(sent.map((s) => s.path)).toEqual(['/collections/12']);
    expect(offlineStatus().collections.map((c) => c.id)).toEqual(['10']);
  });

  it('keeps rows and games from the same pages, the recycle bin included', async () => {
    const page = (ids: number[], next: number | null) => ({
      games: ids.map((id) => ({
        detail: {
          id: String(id),
          databaseId: '12',
          white: `W${id}`,
          deletedAt: id === 3 ? '2026-01-01' : null,
        },
        moves: line('e4'),
      })),
      total: 3,
      nextAfterId: next === null ? null : String(next),
    });
    handlers.push((s) => {
      if (s.path === '/collections/12')
        return json(200, { id: '12', name: 'Club', shortName: 'CL', gameCount: 3 });
      if (s.path === '/offline/collections/12/games?limit=50') return json(200, page([1, 2], 2));
      if (s.path === '/offline/collections/12/games?limit=50&afterId=2') return json(200, page([3], null));
      if (s.path === '/training/collections/12') return json(200, { '2': { gameId: '2', attempts: 4 } });
      return json(404, {});
    });
    expect(await downloadCollection('12', 'Club')).toBe(true);
    expect(offlineStatus().collections.find((c) => c.id === '12')).toMatchObject({
      name: 'CL',
      games: 3,
      gameIds: ['1', '2', '3'],
    });
    goOffline();
    const list = await apiRequest<{ games: { id: string }[]; total: number }>('/collections/12/games');
    expect([list.total, list.games.map((g) => g.id)]).toEqual([2, ['1', '2']]);
    expect(await apiRequest('/training/games/2')).toEqual({ gameId: '2', attempts: 4 });
    expect(await apiRequest('/training/games/1')).toBeNull();
  });
});

describe('training sessions saved offline', () => {
  beforeEach(async () => {
    await keepGame();
    goOffline();
  });

  it('name the server ids of moves made offline once those are replayed', async () => {
    const knight = await post('/games/100/nodes', { parentId: '2', from: 'g1', to: 'f3' });
    const temp = knight.id as string;
    const state = { leafId: temp, doneLeaves: [temp, '2'], lineIdx: 1 };
    await apiRequest('/training/games/100/learn-session', { method: 'PUT', body: JSON.stringify({ state }) });
    await apiRequest('/training/games/100/session', {
      method: 'PUT',
      body: JSON.stringify({ state: { reached: [temp], unvisited: [], total: 1 } }),
    });
    resetConnectionState();
    replayServer();
    expect(await replayPass((await openKv())!, UID)).toMatchObject({ handled: 3, stopped: null });

    const sessions = sent.filter((s) => s.method === 'PUT').map((s) => s.body);
    expect(sessions).toEqual([
      { state: { leafId: '900', doneLeaves: ['900', '2'], lineIdx: 1 } },
      { state: { reached: ['900'], unvisited: [], total: 1 } },
    ]);
    const kept = await apiRequest<TrainingRecord>('/training/games/100');
    expect(kept.learnState).toEqual({ leafId: '900', doneLeaves: ['900', '2'], lineIdx: 1 });
    expect(kept.sessionState).toEqual({ reached: ['900'], unvisited: [], total: 1 });
  });
});

describe('unreadable records', () => {
  const OTHER = { ...GAME, id: '101', white: 'Spassky' };
  const line3 = { method: 'POST', path: '/training/games/100/line', body: '{}' };

  beforeEach(async () => {
    await keepCollection('10', 'Openings', [
      { detail: GAME, moves: line('e4 e5') },
      { detail: OTHER, moves: line('d4') },
    ]);
    const db = (await openKv())!;
    // Left damaged: a row and a tree that are not records, a queued write without its path.
    const rows = await db.get('kv', keys.list(UID, '10'));
    await db.put('kv', [...rows, 'garbage'], keys.list(UID, '10'));
    await db.put('kv', 'not a tree', keys.answer(UID, '/games/101/moves'));
    await db.put('kv', { ...line3, editId: 'a'.repeat(32) }, keys.queue(UID, 1));
    await db.put('kv', { method: 'POST', path: 7 }, keys.queue(UID, 2));
    await db.put('kv', { ...line3, editId: 'b'.repeat(32) }, keys.queue(UID, 3));
    forgetUnreadable();
    await refreshStatus();
    goOffline();
  });

  const listed = () => unreadableRecords(UID).map((r) => [r.kind, r.name]);
  const writesSent = () => sent.filter((s) => s.method !== 'GET');

  it('are skipped by offline reads, the status and the replay, and listed', async () => {
    expect(offlineStatus().pending).toBe(2);
    const list = await apiRequest<{ total: number; games: { id: string }[] }>('/collections/10/games');
    expect([list.total, list.games.map((g) => g.id)]).toEqual([2, ['100', '101']]);
    const e = (await apiRequest('/games/101/moves').catch((x: unknown) => x)) as ApiError;
    expect(e.status).toBe(0);
    expect(await apiRequest('/games/101')).toMatchObject({ white: 'Spassky' });
    expect(
      (await post('/games/101/nodes', { parentId: '1', from: 'd7', to: 'd5' }).catch((x) => x)).code,
    ).toBe('offline_readonly');

    resetConnectionState();
    replayServer();
    expect(await replayPass((await openKv())!, UID)).toMatchObject({ handled: 2, stopped: null });
    expect(writesSent().map((s) => s.headers['X-Client-Edit-Id'])).toEqual(['a'.repeat(32), 'b'.repeat(32)]);
    // The damaged write is neither sent nor lost without the user seeing it.
    expect((await queue()).map(([k]) => k)).toEqual([keys.queue(UID, 2)]);
    expect(listed()).toEqual([
      ['queued', '2'],
      ['list', '10'],
      ['moves', '101'],
    ]);
  });

  it('are found when a damaged value fails the whole read of the queue', async () => {
    // A value the browser can no longer read fails getAll over its range, and get of its key.
    const damaged = keys.queue(UID, 3);
    const store = IDBObjectStore.prototype;
    const getAll = store.getAll;
    const get = store.get;
    vi.spyOn(store, 'getAll').mockImplementation(function (this: IDBObjectStore, ...args) {
      const range = args[0] as IDBKeyRange | undefined;
      if (range?.includes?.(damaged))
        throw new DOMException('Failed to read large value', 'NotReadableError');
      return getAll.apply(this, args);
    });
    vi.spyOn(store, 'get').mockImplementation(function (this: IDBObjectStore, ...args) {
      if (args[0] === damaged) throw new DOMException('Failed to read large value', 'NotReadableError');
      return get.apply(this, args);
    });
    try {
      forgetUnreadable();
      await refreshStatus();
      expect(offlineStatus().pending).toBe(1);
      expect(listed()).toEqual([
        ['queued', '2'],
        ['queued', '3'],
      ]);
    } finally {
      vi.restoreAllMocks();
    }
  });

  it('are removed on request, the readable part of a list put back', async () => {
    await apiRequest('/collections/10/games');
    await apiRequest('/games/101/moves').catch(() => undefined);
    await removeUnreadable();
    expect(unreadableRecords(UID)).toEqual([]);
    const db = (await openKv())!;
    expect(await db.get('kv', keys.list(UID, '10'))).toHaveLength(2);
    expect(await db.get('kv', keys.answer(UID, '/games/101/moves'))).toBeUndefined();
    expect((await queue()).map(([k]) => k)).toEqual([keys.queue(UID, 1), keys.queue(UID, 3)]);
    // Read again, nothing is listed.
    await apiRequest('/collections/10/games');
    await refreshStatus();
    expect(unreadableRecords(UID)).toEqual([]);
  });
});

describe('a download that fills the quota', () => {
  beforeEach(() => keepGame(line('e4 e5 Nf3')));

  it('ends with the previous copy whole', async () => {
    const page = {
      games: [
        { detail: { ...GAME, white: 'Fresh' }, moves: line('d4') },
        { detail: { ...GAME, id: '102', white: 'New' }, moves: line('c4') },
      ],
      total: 2,
      nextAfterId: null,
    };
    handlers.push((s) => {
      if (s.path === '/collections/10') return json(200, { id: '10', name: 'Openings', gameCount: 2 });
      if (s.path.startsWith('/offline/collections/10/games')) return json(200, page);
      return json(200, {});
    });
    const db = (await openKv())!;
    const kept = () =>
      Promise.all(
        [
          keys.index(UID),
          keys.list(UID, '10'),
          keys.answer(UID, '/games/100'),
          keys.answer(UID, '/games/100/moves'),
          keys.answer(UID, '/games/102'),
        ].map((k) => db.get('kv', k)),
      );
    const before = await kept();
    // The browser refuses a write midway through the download: the storage is full.
    const full = keys.answer(UID, '/games/102');
    const put = IDBObjectStore.prototype.put;
    vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, ...args) {
      if (args[1] === full) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      return put.apply(this, args);
    });
    try {
      expect(await downloadCollection('10', 'Openings')).toBe(false);
    } finally {
      vi.restoreAllMocks();
    }
    expect(offlineStatus()).toMatchObject({ downloading: null, error: t('offline.storageFull') });
    expect(await kept()).toEqual(before);
    expect(offlineStatus().collections).toMatchObject([{ id: '10', gameIds: ['100'] }]);
    goOffline();
    expect((await apiRequest<NodeRecord[]>('/games/100/moves')).map((n) => n.moveSan)).toEqual([
      'e4',
      'e5',
      'Nf3',
    ]);
  });
});
