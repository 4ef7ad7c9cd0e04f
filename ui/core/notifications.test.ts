// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clientId } from './clientId';
import { queryClient } from './queryClient';
import {
  applyEvent,
  NotificationStream,
  REFRESH_WINDOW_MS,
  SharedNotifications,
  reconnectDelay,
  refreshFor,
  refreshesPrefs,
  STREAM_OPENED,
  type StreamEvent,
} from './notifications';

describe('reconnection waits', () => {
  it.each([
    [0, 2000],
    [2, 8000],
    [4, 32000],
    [5, 60000],
    [9, 60000],
  ])('retry %i waits between %i and +1000 ms', (n, floor) => {
    expect(reconnectDelay(n, 0)).toBe(floor);
    expect(reconnectDelay(n, 0.999)).toBeCloseTo(floor + 999, 0);
  });
});

class FakeSource {
  static opened: FakeSource[] = [];
  readonly CONNECTING = 0;
  readyState = 1;
  closed = false;
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: string }) => void) | null = null;
  onerror: (() => void) | null = null;
  constructor(readonly url: string) {
    FakeSource.opened.push(this);
  }
  addEventListener() {}
  close() {
    this.closed = true;
    this.readyState = 2;
  }
  fail(state = 2) {
    this.readyState = state;
    this.onerror?.();
  }
}

describe('notification stream', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    FakeSource.opened = [];
    localStorage.clear();
    localStorage.setItem('token', 'tok');
  });
  afterEach(() => vi.useRealTimers());

  let tickets = 0;
  const stream = (ticket = async () => ({ base: 'http://s', ticket: `t${++tickets}` })) =>
    new NotificationStream(
      (url) => new FakeSource(url) as unknown as EventSource,
      () => 0.5,
      ticket,
    );
  const settle = () => vi.advanceTimersByTimeAsync(0);

  it('opens with a fresh ticket each time, never with the session token', async () => {
    const s = stream();
    s.start();
    await settle();
    expect(FakeSource.opened).toHaveLength(1);
    const first = FakeSource.opened[0]!.url;
    expect(first).toMatch(/^http:\/\/s\/api\/notifications\/stream\?ticket=t\d+$/);
    expect(first).not.toContain('tok');
    FakeSource.opened[0]!.fail();
    await vi.advanceTimersByTimeAsync(2500);
    expect(FakeSource.opened).toHaveLength(2);
    expect(FakeSource.opened[1]!.url).not.toBe(first);
    s.stop();
  });

  it('reads the collections again each time the stream opens, as it heard nothing while away', async () => {
    const heard: StreamEvent[] = [];
    const s = new NotificationStream(
      (url) => new FakeSource(url) as unknown as EventSource,
      () => 0.5,
      async () => ({ base: 'http://s', ticket: `t${++tickets}` }),
      (e) => heard.push(e),
    );
    s.start();
    await settle();
    expect(heard).toEqual([]);
    FakeSource.opened[0]!.onopen!();
    FakeSource.opened[0]!.fail();
    await vi.advanceTimersByTimeAsync(2500);
    FakeSource.opened[1]!.onopen!();
    expect(heard.map((e) => e.kind)).toEqual([STREAM_OPENED, STREAM_OPENED]);
    expect(refreshFor(STREAM_OPENED, null)).toContainEqual(['games']);
    s.stop();
  });

  it('reconnects with growing waits and starts over after a successful open', async () => {
    const s = stream();
    s.start();
    await settle();
    expect(FakeSource.opened).toHaveLength(1);
    const waits = [2500, 4500, 8500];
    for (const [i, wait] of waits.entries()) {
      FakeSource.opened[i]!.fail();
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(FakeSource.opened).toHaveLength(i + 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(FakeSource.opened).toHaveLength(i + 2);
    }
    FakeSource.opened[3]!.onopen?.();
    FakeSource.opened[3]!.fail();
    await vi.advanceTimersByTimeAsync(2500);
    expect(FakeSource.opened).toHaveLength(5);
    s.stop();
  });

  it("leaves the browser's own reconnection alone and connects at once when woken", async () => {
    const s = stream();
    s.start();
    await settle();
    FakeSource.opened[0]!.fail(0);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(FakeSource.opened).toHaveLength(1);
    FakeSource.opened[0]!.fail(2);
    s.wake();
    await settle();
    expect(FakeSource.opened).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(FakeSource.opened).toHaveLength(2);
    s.stop();
    expect(FakeSource.opened[1]!.closed).toBe(true);
  });

  it('closes the old connection before asking for the next, and a refused ticket is retried', async () => {
    let refuse = true;
    const s = stream(async () => {
      if (refuse) throw new Error('ticket 503');
      return { base: 'http://s', ticket: 'ok' };
    });
    s.start();
    await settle();
    expect(FakeSource.opened).toHaveLength(0);
    refuse = false;
    await vi.advanceTimersByTimeAsync(2500);
    expect(FakeSource.opened).toHaveLength(1);
    s.start();
    expect(FakeSource.opened[0]!.closed).toBe(true);
    await settle();
    expect(FakeSource.opened).toHaveLength(2);
    expect(FakeSource.opened.filter((f) => !f.closed)).toHaveLength(1);
    s.stop();
  });

  it('names what each event concerns', () => {
    expect(refreshFor('group:message', { groupId: 4 })).toEqual([['groups', '4', 'messages'], ['groups']]);
    expect(refreshFor('goals:updated', null)).toEqual([
      ['training', 'today'],
      ['training', 'goals-log'],
    ]);
    expect(refreshFor('collection:changed', { collectionId: 12 })).toEqual([
      ['collections'],
      ['collection', '12'],
      ['games', '12'],
      ['imports', '12'],
    ]);
    expect(refreshFor('import:done', { collectionId: '3', importLogId: '9' })).toContainEqual([
      'import-log',
      '9',
    ]);
    expect(refreshFor('account:updated', { action: 'permission:shareEngine' })).toEqual([
      ['engineStatus'],
      ['engineShares'],
    ]);
    expect(refreshFor('unknown', null)).toEqual([]);
  });

  it('reads preferences again when another window saved them, not after its own save', () => {
    expect(refreshesPrefs('prefs:changed', { origin: 'another window' })).toBe(true);
    expect(refreshesPrefs('prefs:changed', { origin: clientId() })).toBe(false);
    expect(refreshesPrefs('goals:updated', null)).toBe(true);
    expect(refreshesPrefs('collection:changed', null)).toBe(false);
  });
});

// Web Locks as a browser grants them: one holder per name, the next waiter when it lets go.
class FakeLocks {
  private holder = false;
  private waiting: Array<() => void> = [];
  request(_name: string, options: { signal?: AbortSignal }, held: () => Promise<void>): Promise<unknown> {
    return new Promise((resolve, reject) => {
      const run = () => {
        this.holder = true;
        void held().then(() => {
          this.holder = false;
          resolve(undefined);
          this.waiting.shift()?.();
        });
      };
      options.signal?.addEventListener('abort', () => {
        const i = this.waiting.indexOf(run);
        if (i >= 0) {
          this.waiting.splice(i, 1);
          reject(new DOMException('aborted', 'AbortError'));
        }
      });
      if (this.holder) this.waiting.push(run);
      else run();
    });
  }
}

// BroadcastChannel as a browser delivers it: to every other open channel of the same name.
class FakeChannel {
  static open: FakeChannel[] = [];
  onmessage: ((e: MessageEvent) => void) | null = null;
  constructor(readonly name: string) {
    FakeChannel.open.push(this);
  }
  postMessage(data: unknown) {
    for (const c of FakeChannel.open)
      if (c !== this && c.name === this.name) c.onmessage?.({ data } as MessageEvent);
  }
  close() {
    FakeChannel.open = FakeChannel.open.filter((c) => c !== this);
  }
}

describe('one stream shared by the tabs of a browser', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    FakeSource.opened = [];
    FakeChannel.open = [];
  });
  afterEach(() => vi.useRealTimers());

  it('connects once for eight tabs, passes every event to each, and hands over when the leader closes', async () => {
    const locks = new FakeLocks();
    const seen: string[][] = [];
    const tabs = Array.from({ length: 8 }, (_, i) => {
      seen.push([]);
      return new SharedNotifications(
        (deliver) =>
          new NotificationStream(
            (url) => new FakeSource(url) as unknown as EventSource,
            () => 0,
            async () => ({ base: 'http://s', ticket: `tab${i}` }),
            deliver,
          ),
        locks,
        (name) => new FakeChannel(name) as unknown as BroadcastChannel,
        (event) => seen[i]!.push(event.kind),
      );
    });
    for (const tab of tabs) tab.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(FakeSource.opened).toHaveLength(1);
    expect(tabs.filter((t) => t.leading)).toHaveLength(1);
    const leader = tabs.findIndex((t) => t.leading);

    FakeSource.opened[0]!.onmessage?.({ data: JSON.stringify({ kind: 'collection:changed', payload: {} }) });
    expect(seen.every((kinds) => kinds.join() === 'collection:changed')).toBe(true);

    tabs[leader]!.stop();
    expect(FakeSource.opened[0]!.closed).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(FakeSource.opened).toHaveLength(2);
    expect(tabs.filter((t) => t.leading)).toHaveLength(1);
    FakeSource.opened[1]!.onmessage?.({ data: JSON.stringify({ kind: 'import:done', payload: {} }) });
    expect(seen[leader]).toEqual(['collection:changed']);
    expect(seen.filter((kinds) => kinds.length === 2)).toHaveLength(7);

    for (const tab of tabs) tab.stop();
    await vi.advanceTimersByTimeAsync(0);
    expect(FakeSource.opened.every((f) => f.closed)).toBe(true);
    expect(FakeSource.opened).toHaveLength(2);
  });
});

describe('refreshes after a burst of events', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('refreshes each read once per window, however many events name it', async () => {
    vi.useFakeTimers();
    const invalidate = vi.spyOn(queryClient, 'invalidateQueries').mockResolvedValue();
    for (let i = 0; i < 1000; ++i) applyEvent({ kind: 'collection:changed', payload: { collectionId: 12 } });
    applyEvent({ kind: 'collection:changed', payload: { collectionId: 13 } });
    expect(invalidate).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(REFRESH_WINDOW_MS);
    const refreshed = invalidate.mock.calls.map(([filters]) => JSON.stringify(filters?.queryKey));
    expect(refreshed).toHaveLength(new Set(refreshed).size);
    expect(refreshed).toContain(JSON.stringify(['collection', '12']));
    expect(refreshed).toContain(JSON.stringify(['collection', '13']));

    // A later event is refreshed in its own window.
    invalidate.mockClear();
    applyEvent({ kind: 'collection:changed', payload: { collectionId: 12 } });
    await vi.advanceTimersByTimeAsync(REFRESH_WINDOW_MS);
    expect(invalidate.mock.calls.length).toBeGreaterThan(0);
  });
});
