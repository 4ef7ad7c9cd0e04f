// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Collection } from '../api/collections';
import { clearUserData } from '../userData';
import { readSyncLog } from './log';
import type { CloudEntry } from './states';

const api = vi.hoisted(() => ({
  run: vi.fn(),
  personalRun: vi.fn(),
  cloudList: vi.fn(),
  forget: vi.fn(),
  unlink: vi.fn(),
  ids: vi.fn(),
  resolve: vi.fn(),
}));
const collections = vi.hoisted(() => ({ list: vi.fn(), setActive: vi.fn(), delete: vi.fn() }));
const cloud = vi.hoisted(() => ({
  reachable: true as boolean | null,
  listeners: [] as ((r: boolean | null) => void)[],
}));

const translate = vi.hoisted(() => vi.fn());
vi.mock('../api/sync', () => ({ syncApi: api }));
vi.mock('../request', async (original) => ({
  ...(await original<typeof import('../request')>()),
  translateIds: translate,
}));
vi.mock('../api/collections', () => ({ collectionsApi: collections, setCollectionSyncRequester: vi.fn() }));
vi.mock('../connection', async (original) => ({
  ...(await original<typeof import('../connection')>()),
  cloudReachable: () => cloud.reachable,
  onCloudChange: (l: (r: boolean | null) => void) => {
    cloud.listeners.push(l);
    return () => (cloud.listeners = cloud.listeners.filter((x) => x !== l));
  },
}));

const sync = await import('./sync');

const entry = (n: number, more: Partial<CloudEntry> = {}): CloudEntry => ({
  syncId: `0000000${n}-0000-4000-8000-000000000000`,
  name: `Col ${n}`,
  gameCount: 10,
  ...more,
});
const runAnswer = (pulledGames = 0) => ({
  pulled: { databases: { applied: 0 }, games: { applied: pulledGames }, nodes: { applied: 0 } },
  pushResult: { databases: { applied: 0 }, games: { applied: 0 }, nodes: { applied: 0 } },
  skipped: [],
});
const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

beforeEach(() => {
  clearUserData();
  Object.values(api).forEach((f) => f.mockReset());
  Object.values(collections).forEach((f) => f.mockReset());
  (window as { __VESKLAR__?: unknown }).__VESKLAR__ = {
    core: { invoke: async () => null },
    event: { listen: async () => () => {} },
  };
  localStorage.setItem('localApiBase', 'http://127.0.0.1:4100');
  localStorage.setItem('cloudToken', 'cloud-token');
  cloud.reachable = true;
  cloud.listeners = [];
  api.personalRun.mockResolvedValue({});
  api.run.mockResolvedValue(runAnswer());
});
afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe('the synced collections together', () => {
  it('runs those the cloud says are here too, logging only runs that changed something', async () => {
    api.cloudList.mockResolvedValue({
      collections: [entry(1, { localSynced: true }), entry(2, { localSynced: false })],
    });
    const quiet = await sync.syncSyncedCollections();
    expect(quiet.collections).toBe(1);
    expect(api.run).toHaveBeenCalledWith(
      expect.objectContaining({ cloudToken: 'cloud-token', collectionSyncIds: [entry(1).syncId] }),
    );
    expect(readSyncLog()).toEqual([]);
    api.run.mockResolvedValue(runAnswer(3));
    await sync.syncSyncedCollections();
    expect(readSyncLog()).toMatchObject([{ kind: 'auto', ok: true, down: { games: 3 } }]);
  });

  it('shares one run between two callers, and with nothing synced only the personal data goes', async () => {
    api.cloudList.mockResolvedValue({ collections: [entry(1)] });
    const [a, b] = await Promise.all([sync.syncSyncedCollections(), sync.syncSyncedCollections()]);
    expect(a).toBe(b);
    expect(a).toEqual({ collections: 0, result: null, personalOnly: true });
    expect(api.cloudList).toHaveBeenCalledTimes(1);
    expect(api.personalRun).toHaveBeenCalledTimes(1);
    expect(api.run).not.toHaveBeenCalled();
  });

  it('without a cloud session or typed credentials it fails, and credentials sign in for the run', async () => {
    localStorage.removeItem('cloudToken');
    await expect(sync.syncSyncedCollections()).rejects.toMatchObject({ code: 'no_cloud_session' });
    api.cloudList.mockResolvedValue({ collections: [] });
    await sync.syncSyncedCollections({ cloudUsername: 'anna', cloudPassword: 'secret' });
    expect(api.cloudList).toHaveBeenCalledWith(
      expect.objectContaining({ cloudUsername: 'anna', cloudPassword: 'secret' }),
    );
  });
});

describe('a collection whose settings changed', () => {
  const local = (id: string, n: number): Collection => ({
    id,
    name: `Col ${n}`,
    role: 'admin',
    syncId: entry(n).syncId,
  });

  it('two quick edits within 1500 ms start one run of the collections synced among them', async () => {
    vi.useFakeTimers();
    collections.list.mockResolvedValue([local('11', 1), local('12', 2)]);
    api.cloudList.mockResolvedValue({ collections: [entry(1, { localSynced: true })] });
    sync.requestCollectionSync('11');
    await vi.advanceTimersByTimeAsync(1000);
    sync.requestCollectionSync('12');
    sync.requestCollectionSync('online:5');
    await vi.advanceTimersByTimeAsync(1499);
    expect(api.run).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await flush();
    expect(api.run).toHaveBeenCalledTimes(1);
    expect(api.run.mock.calls[0]![0].collectionSyncIds).toEqual([entry(1).syncId]);
  });

  it('asks for nothing without a cloud session', async () => {
    vi.useFakeTimers();
    localStorage.removeItem('cloudToken');
    sync.requestCollectionSync('11');
    await vi.advanceTimersByTimeAsync(2000);
    expect(api.cloudList).not.toHaveBeenCalled();
  });
});

describe('one collection by hand', () => {
  it('a collection already synchronising is skipped, logged nowhere', async () => {
    let finish = () => {};
    api.run.mockReturnValueOnce(new Promise((r) => (finish = () => r(runAnswer(1)))));
    const first = sync.syncCollection(entry(1).syncId, true, 'Col 1');
    const second = await sync.syncCollection(entry(1).syncId, true, 'Col 1');
    expect(second).toEqual({ skipped: true });
    finish();
    await first;
    expect(readSyncLog()).toHaveLength(1);
  });

  it('a run the local server skipped (another window runs it) is skipped too', async () => {
    api.run.mockResolvedValue({ ...runAnswer(), skipped: [entry(1).syncId] });
    expect(await sync.syncCollection(entry(1).syncId, true, 'Col 1')).toEqual({ skipped: true });
  });

  it('a download kept inactive is set inactive here; a manual run without changes is logged', async () => {
    api.resolve.mockResolvedValue({ databases: { [entry(1).syncId]: '77' } });
    await sync.syncCollection(entry(1).syncId, false, 'Col 1');
    expect(collections.setActive).toHaveBeenCalledWith('77', false);
    expect(readSyncLog()).toMatchObject([{ kind: 'manual', ok: true, up: { games: 0 }, down: { games: 0 } }]);
  });

  it('unlinking uploads first and deletes the cloud copy only when asked', async () => {
    await sync.unlinkCollection(entry(1).syncId, 'Col 1');
    expect(api.run.mock.invocationCallOrder[0]!).toBeLessThan(api.unlink.mock.invocationCallOrder[0]!);
    expect(api.unlink).toHaveBeenCalledWith(
      expect.objectContaining({ collectionSyncId: entry(1).syncId, deleteCloud: false }),
    );
    api.run.mockRejectedValueOnce(new Error('cloud down'));
    await expect(sync.unlinkCollection(entry(1).syncId, 'Col 1', true)).rejects.toThrow('cloud down');
    expect(api.unlink).toHaveBeenCalledTimes(1);
    expect(readSyncLog()[0]).toMatchObject({ ok: false, error: 'cloud down' });
  });

  it('deleting a synced collection here only forgets it; everywhere deletes the cloud copy, then this one', async () => {
    const c = { id: '77', syncId: entry(1).syncId, name: 'Col 1' };
    await sync.deleteSyncedCollection(c, 'here');
    expect(api.forget).toHaveBeenCalledWith(expect.objectContaining({ collectionSyncId: c.syncId }));
    expect(api.unlink).not.toHaveBeenCalled();
    expect(collections.delete).not.toHaveBeenCalled();

    await sync.deleteSyncedCollection(c, 'everywhere');
    expect(api.unlink).toHaveBeenCalledWith(
      expect.objectContaining({ collectionSyncId: c.syncId, deleteCloud: true }),
    );
    expect(collections.delete).toHaveBeenCalledWith('77');
    expect(api.unlink.mock.invocationCallOrder[0]!).toBeLessThan(
      collections.delete.mock.invocationCallOrder[0]!,
    );

    // The cloud refuses (not the owner): the copy here stays.
    collections.delete.mockClear();
    api.unlink.mockRejectedValueOnce(Object.assign(new Error('admin_required'), { status: 403 }));
    await expect(sync.deleteSyncedCollection(c, 'everywhere')).rejects.toThrow('admin_required');
    expect(collections.delete).not.toHaveBeenCalled();
  });
});

describe('downloading every online collection', () => {
  it('goes in batches of ten, leaves references and 5000-game collections online, retries a failed batch one by one', async () => {
    const online = [
      ...Array.from({ length: 12 }, (_, i) => entry(i + 1, { isActive: i !== 0 })),
      entry(20, { gameCount: 5000 }),
      entry(21, { gameCount: 4999 }),
      entry(22, { isReference: true }),
      entry(23, { localSynced: true }),
    ];
    api.cloudList.mockResolvedValue({ collections: online });
    collections.list.mockResolvedValue([]);
    api.resolve.mockResolvedValue({ databases: { [entry(1).syncId]: '101' } });
    api.run.mockImplementation(async (body: { collectionSyncIds: string[] }) => {
      // The second batch fails as a whole; alone, only collection 12 fails again.
      if (body.collectionSyncIds.length > 1 && body.collectionSyncIds.includes(entry(12).syncId))
        throw new Error('batch failed');
      if (body.collectionSyncIds.length === 1 && body.collectionSyncIds[0] === entry(12).syncId)
        throw new Error('one failed');
      return runAnswer(1);
    });
    const progress: { done: number; total: number; name: string }[] = [];
    const answer = await sync.downloadAllOnline((p) => progress.push(p));
    expect(answer).toEqual({ downloaded: 12, skipped: ['Col 20', 'Col 22'], failed: ['Col 12'] });
    const batchSizes = api.run.mock.calls.map(
      (c) => (c[0] as { collectionSyncIds: string[] }).collectionSyncIds.length,
    );
    expect(batchSizes).toEqual([10, 3, 1, 1, 1]);
    expect(api.run.mock.calls.every((c) => (c[0] as { skipPersonal?: boolean }).skipPersonal)).toBe(true);
    expect(progress).toEqual([
      { done: 0, total: 13, name: 'Col 1 (+9)' },
      { done: 10, total: 13, name: 'Col 11 (+2)' },
    ]);
    // Collection 1 is inactive in the cloud: inactive here too.
    expect(collections.setActive).toHaveBeenCalledWith('101', false);
    expect(api.personalRun).toHaveBeenCalledTimes(1);
  });
});

describe('the automatic synchronisation', () => {
  it('acts at once, then only when 595 s have passed, and again at once after the cloud comes back', async () => {
    vi.useFakeTimers();
    let clock = 0;
    api.cloudList.mockResolvedValue({ collections: [entry(1, { localSynced: true })] });
    const stop = sync.startAutoSync(() => clock);
    await flush();
    expect(api.run).toHaveBeenCalledTimes(1);
    for (let minute = 1; minute <= 9; minute++) {
      clock = minute * 60_000;
      await vi.advanceTimersByTimeAsync(60_000);
    }
    expect(api.run).toHaveBeenCalledTimes(1);
    clock = 595_000;
    await vi.advanceTimersByTimeAsync(60_000); // the tenth check
    await flush();
    expect(api.run).toHaveBeenCalledTimes(2);
    // A probe that finds the cloud again and again changes nothing; losing and regaining it runs at once.
    cloud.listeners.forEach((l) => l(true));
    await flush();
    expect(api.run).toHaveBeenCalledTimes(2);
    cloud.listeners.forEach((l) => l(false));
    cloud.listeners.forEach((l) => l(true));
    await flush();
    expect(api.run).toHaveBeenCalledTimes(3);
    stop();
  });

  it('does nothing without a cloud session', async () => {
    vi.useFakeTimers();
    localStorage.removeItem('cloudToken');
    const stop = sync.startAutoSync(() => 0);
    await vi.advanceTimersByTimeAsync(600_000);
    expect(api.cloudList).not.toHaveBeenCalled();
    stop();
  });
});

describe('a local game whose moves have not come down', () => {
  it.each([
    { what: 'moves missing here: the cloud copy', id: '42', moveCount: 30, moves: [], cloudId: '9042' },
    { what: 'its moves here', id: '42', moveCount: 30, moves: [{ id: '1' }], cloudId: null },
    { what: 'a game without moves at all', id: '42', moveCount: 0, moves: [], cloudId: null },
    { what: 'a cloud game already', id: 'online:7', moveCount: 30, moves: [], cloudId: null },
  ])('$what', async ({ id, moveCount, moves, cloudId }) => {
    translate.mockResolvedValue({ games: { '42': '9042' }, databases: {} });
    expect(await sync.cloudCopyOfMovelessGame(id, { moveCount }, async () => moves)).toBe(cloudId);
  });

  it('has nothing to open outside the desktop or when the cloud does not know the game', async () => {
    translate.mockResolvedValue({ games: {}, databases: {} });
    expect(await sync.cloudCopyOfMovelessGame('42', { moveCount: 3 }, async () => [])).toBeNull();
    delete (window as { __VESKLAR__?: unknown }).__VESKLAR__;
    translate.mockResolvedValue({ games: { '42': '9042' }, databases: {} });
    expect(await sync.cloudCopyOfMovelessGame('42', { moveCount: 3 }, async () => [])).toBeNull();
  });
});
