// @vitest-environment jsdom
// The same edits made on a kept copy offline and replayed, and made online on a twin game, leave the
// server with the same trees and give the same answers: the offline store runs the server's tree
// operations, not an imitation of them.
import 'fake-indexeddb/auto';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { apiCall, signUpPastWelcome } from '../../e2e/http';
import { startCloudServer, type RunningServer } from '../../e2e/servers';
import { livePathKeys, type NodeRecord } from '../chess';
import { loadChessCoreForTests } from '../chess/testing';
import { markNetworkFailed, resetConnectionState } from '../connection';
import { apiRequest, setOfflineStore } from '../request';
import { downloadCollection } from './download';
import { replayQueue } from './replay';
import { idMap, keepAnswer, offlineAnswer, offlineStatus, offlineWrite, pendingRead } from './store';
import { freshDatabase } from './testing';

const PGN = `[Event "Club"]
[White "Roca"]
[Black "Soler"]
[Result "*"]

1. e4 e5 (1... c5 2. Nf3) 2. Nf3 Nc6 3. Bb5 a6 (3... Nf6 4. O-O) 4. Ba4 Nf6 *`;

let server: RunningServer;
let token = '';
let collection = '';
let other = '';
const twins: string[] = [];
let cut = false;

const api = <T>(path: string, init: { method?: string; body?: unknown } = {}) =>
  apiCall<T>(server.baseUrl, path, { ...init, token });

beforeAll(async () => {
  await loadChessCoreForTests();
  server = await startCloudServer();
  token = await signUpPastWelcome(server.baseUrl, {
    name: 'Dani Roca',
    email: 'dani@example.org',
    password: 'cavall-f3-g5-2026',
  });
  ({ id: collection } = await api<{ id: string }>('/collections', {
    method: 'POST',
    body: { name: 'Club' },
  }));
  ({ id: other } = await api<{ id: string }>('/collections', { method: 'POST', body: { name: 'Other' } }));
  const { gameId } = await api<{ gameId: string }>(`/collections/${collection}/import-one`, {
    method: 'POST',
    body: { pgn: PGN },
  });
  const twin = await api<{ gameId: string }>(`/games/${gameId}/duplicate`, { method: 'POST' });
  twins.push(String(gameId), String(twin.gameId));
  localStorage.setItem('serverUrl', server.baseUrl);
  localStorage.setItem('token', token);
  await freshDatabase();
  // The network cable: cut, every request fails as a browser's does offline.
  const realFetch = globalThis.fetch;
  vi.stubGlobal('fetch', (...args: Parameters<typeof fetch>) =>
    cut ? Promise.reject(new TypeError('Failed to fetch')) : realFetch(...args),
  );
  setOfflineStore({ answer: offlineAnswer, pendingRead, write: offlineWrite, keep: keepAnswer });
}, 180_000);
afterAll(async () => {
  setOfflineStore(null);
  vi.unstubAllGlobals();
  resetConnectionState();
  await server?.stop();
  // Stopping the server's cluster takes longer than the default ten seconds on a loaded machine.
}, 60_000);

// A node by the moves that lead to it from the start.
function idAt(nodes: NodeRecord[], line: string): string {
  let parent: string | null = null;
  for (const san of line.split(' ')) {
    const next = nodes.find((n) => n.parentId === parent && n.moveSan === san);
    if (!next) throw new Error(`no ${san} after ${line}`);
    parent = next.id;
  }
  return parent!;
}

// A tree without its ids: each node by its path of moves, with everything else it carries.
function shape(nodes: NodeRecord[]) {
  const paths = livePathKeys(nodes);
  return nodes
    .map((n, i) => {
      const rest: Partial<NodeRecord> = { ...n };
      delete rest.id;
      delete rest.parentId;
      delete rest.tags;
      return { path: paths[i], ...rest };
    })
    .sort((a, b) => (a.path! < b.path! ? -1 : 1));
}

type Answer = Record<string, unknown>;
const send = (method: string, path: string, body?: unknown) =>
  apiRequest<Answer>(path, { method, body: body === undefined ? undefined : JSON.stringify(body) });

// The edits, in order, on game `g` (its kept or server tree read through the same request layer).
async function edit(g: string): Promise<Answer[]> {
  const tree = () => apiRequest<NodeRecord[]>(`/games/${g}/moves`);
  const at = async (line: string) => idAt(await tree(), line);
  const answers: Answer[] = [];
  const castle = await send('POST', `/games/${g}/nodes`, {
    parentId: await at('e4 e5 Nf3 Nc6 Bb5 a6 Ba4 Nf6'),
    from: 'e1',
    to: 'g1',
  });
  answers.push(castle);
  answers.push(await send('POST', `/games/${g}/nodes`, { parentId: castle.id, from: 'f8', to: 'e7' }));
  answers.push(
    await send('POST', `/games/${g}/nodes`, { parentId: await at('e4 e5'), from: 'g1', to: 'f3' }),
  );
  answers.push(
    await send('PATCH', `/games/${g}/nodes/${await at('e4')}`, { commentAfter: 'Best by test', nag: 1 }),
  );
  answers.push(await send('POST', `/games/${g}/nodes/${await at('e4 c5')}/promote`));
  answers.push(
    await send('POST', `/games/${g}/nodes/${await at('e4 e5 Nf3 Nc6 Bb5 Nf6')}/replace`, {
      from: 'd7',
      to: 'd6',
    }),
  );
  answers.push(await send('POST', `/games/${g}/nodes/${await at('e4 e5 Nf3 Nc6 Bb5 a6 Ba4 Nf6')}/truncate`));
  answers.push(await send('DELETE', `/games/${g}/nodes/${await at('e4 e5 Nf3 Nc6 Bb5 d6')}`));
  answers.push(
    await send('POST', `/games/${g}/merge-pgn`, {
      pgn: '1. e4 e5 2. Nf3 Nc6 3. Bc4 Bc5 (3... Nf6 4. Ng5) *',
    }),
  );
  answers.push(
    await send('POST', `/training/games/${g}/attempt`, { success: true, correctMoves: 5, wrongMoves: 1 }),
  );
  answers.push(
    await send('PUT', `/training/games/${g}/session`, {
      state: { v: 1, side: 'white', correct: 2, wrong: 0, total: 3 },
    }),
  );
  const copy = await send('POST', `/games/${g}/copy-to/${other}`);
  answers.push(copy);
  const copied = await apiRequest<NodeRecord[]>(`/games/${copy.gameId as string}/moves`);
  answers.push(
    await send('POST', `/games/${copy.gameId as string}/nodes`, {
      parentId: idAt(copied, 'e4'),
      from: 'd7',
      to: 'd5',
    }),
  );
  return answers;
}

// Answers without the ids that differ between the two games, and times; and without what only the
// server can say (the failed lines it looked up, the headers a merge adopted).
function comparable(answers: Answer[]) {
  const drop = new Set([
    'failedLeaves',
    'adoptedHeaders',
    'id',
    'parentId',
    'nodeId',
    'gameId',
    'fenHash',
    'tags',
    'dueDate',
    'lastAttemptAt',
    'updatedAt',
  ]);
  const strip = (v: unknown): unknown =>
    Array.isArray(v)
      ? v.map(strip)
      : v && typeof v === 'object'
        ? Object.fromEntries(
            Object.entries(v)
              .filter(([k]) => !drop.has(k))
              // Removed nodes are ids: their number is what compares.
              .map(([k, x]) => [k, k === 'removed' && Array.isArray(x) ? x.length : strip(x)]),
          )
        : v;
  return answers.map(strip);
}

describe('offline edits replayed', () => {
  it('leave the same trees and answers as the same edits made online', async () => {
    const [offlineGame, onlineGame] = twins as [string, string];
    expect(await downloadCollection(collection, 'Club')).toBe(true);
    expect(offlineStatus().collections[0]).toMatchObject({ id: collection, games: 2 });

    cut = true;
    markNetworkFailed();
    const offlineAnswers = await edit(offlineGame);
    const keptTree = shape(await apiRequest<NodeRecord[]>(`/games/${offlineGame}/moves`));
    expect(offlineStatus().pending).toBe(12);

    cut = false;
    resetConnectionState();
    expect(await replayQueue()).toBe(12);
    expect(offlineStatus()).toMatchObject({ pending: 0, refused: 0 });
    const onlineAnswers = await edit(onlineGame);

    const server = (g: string) => api<NodeRecord[]>(`/games/${g}/moves`).then(shape);
    expect(await server(offlineGame)).toEqual(await server(onlineGame));
    expect(keptTree).toEqual(await server(offlineGame));
    expect(comparable(offlineAnswers)).toEqual(comparable(onlineAnswers));

    // The copies, and the edit made on the copy offline under its temporary id.
    const map = await idMap();
    const offlineCopy = map[offlineAnswers[11]!.gameId as string]!;
    expect(offlineCopy).toMatch(/^\d+$/);
    expect(await server(offlineCopy)).toEqual(await server(onlineAnswers[11]!.gameId as string));
    const training = (g: string) => api<Answer>(`/training/games/${g}`).then((r) => comparable([r]));
    expect(await training(offlineGame)).toEqual(await training(onlineGame));
  }, 120_000);
});
