// @vitest-environment jsdom
// On the desktop the catalogue is the cloud's: ids of taken items are translated to the local
// collections, and added items come down through a synchronisation run before their ids are given.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetConnectionState } from '../connection';
import { exercisePacksApi, starterRepertoiresApi } from './packs';

const LOCAL = 'http://127.0.0.1:4100';
const CLOUD = 'https://cloud.example';

type Route = (body: Record<string, unknown>) => unknown;
let routes: Record<string, Route>;
let sent: { url: string; body: Record<string, unknown> }[];

beforeEach(() => {
  localStorage.clear();
  resetConnectionState();
  sent = [];
  routes = {};
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    const body = init.body ? (JSON.parse(init.body as string) as Record<string, unknown>) : {};
    sent.push({ url, body });
    const route = routes[`${init.method ?? 'GET'} ${url.split('?')[0]}`];
    if (!route) return new Response(JSON.stringify({ error: 'no route' }), { status: 404 });
    return new Response(JSON.stringify(route(body)), { status: 200 });
  });
  for (const [k, v] of Object.entries({
    localApiBase: LOCAL,
    serverUrl: CLOUD,
    token: 'local-t',
    cloudToken: 'cloud-t',
  }))
    localStorage.setItem(k, v);
});
afterEach(() => vi.unstubAllGlobals());

// Cloud collection 70 is synchronised as s70 and known locally as 7; 80 (s80) is not here.
function syncIds(local: Record<string, string>) {
  routes[`POST ${CLOUD}/api/sync/ids`] = (b) => ({
    games: {},
    databases: Object.fromEntries((b.databases as string[]).map((id) => [id, `s${id}`])),
  });
  routes[`POST ${LOCAL}/api/sync/resolve`] = (b) => ({
    games: {},
    databases: Object.fromEntries(
      (b.databases as string[]).filter((s) => s in local).map((s) => [s, local[s]]),
    ),
  });
  routes[`POST ${LOCAL}/api/sync/run`] = () => ({ ok: true });
}

describe('the packs catalogue on the desktop', () => {
  it('lists starter repertoires with local ids, and the cloud id of those not brought down', async () => {
    syncIds({ s70: '7' });
    routes[`GET ${CLOUD}/api/starter-repertoires`] = () => [
      { key: 'a', myCollectionId: '70', status: 'added' },
      { key: 'b', myCollectionId: '80', status: 'added' },
      { key: 'c', myCollectionId: null, status: 'none' },
    ];
    const items = await starterRepertoiresApi.list('en');
    expect(items).toEqual([
      { key: 'a', myCollectionId: '7', status: 'added' },
      { key: 'b', myCollectionId: null, cloudCollectionId: '80', status: 'none', inCloud: true },
      { key: 'c', myCollectionId: null, status: 'none' },
    ]);
  });

  it('lists packs taken elsewhere as not added here', async () => {
    syncIds({ s70: '7' });
    routes[`GET ${CLOUD}/api/exercise-packs`] = () => [
      { key: 'mate-in-1', added: true, collectionId: '70' },
      { key: 'endgames', added: true, collectionId: '80' },
    ];
    expect(await exercisePacksApi.list()).toEqual([
      { key: 'mate-in-1', added: true, collectionId: '7' },
      { key: 'endgames', added: false, collectionId: '80', inCloud: true },
    ]);
  });

  it('brings added packs down and answers their local ids', async () => {
    syncIds({ s70: '7' });
    routes[`POST ${CLOUD}/api/exercise-packs/add`] = () => ({
      added: [{ key: 'mate-in-1', collectionId: '70' }],
    });
    const answer = (await exercisePacksApi.add(['mate-in-1'])) as { added: unknown };
    expect(answer.added).toEqual([{ key: 'mate-in-1', collectionId: '7' }]);
    const run = sent.find((s) => s.url === `${LOCAL}/api/sync/run`);
    expect(run?.body).toMatchObject({ cloudUrl: CLOUD, cloudToken: 'cloud-t', collectionSyncIds: ['s70'] });
  });

  it('fails with download_failed when fewer items come down than were added', async () => {
    syncIds({ s70: '7' });
    routes[`POST ${CLOUD}/api/exercise-packs/add`] = () => ({
      added: [
        { key: 'mate-in-1', collectionId: '70' },
        { key: 'endgames', collectionId: '80' },
      ],
    });
    await expect(exercisePacksApi.add(['mate-in-1', 'endgames'])).rejects.toMatchObject({
      status: 502,
      code: 'download_failed',
    });
  });

  it('asks for a cloud session before anything is sent', async () => {
    localStorage.removeItem('cloudToken');
    await expect(exercisePacksApi.list()).rejects.toMatchObject({ status: 401, code: 'cloud_auth' });
    expect(sent).toEqual([]);
  });
});
