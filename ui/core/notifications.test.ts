// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NotificationStream, reconnectDelay, refreshFor } from './notifications';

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

  const stream = () =>
    new NotificationStream(
      (url) => new FakeSource(url) as unknown as EventSource,
      () => 0.5,
    );

  it('reconnects with growing waits and starts over after a successful open', () => {
    const s = stream();
    s.start();
    expect(FakeSource.opened).toHaveLength(1);
    expect(FakeSource.opened[0]!.url).toContain('/api/notifications/stream?token=tok');
    const waits = [2500, 4500, 8500];
    for (const [i, wait] of waits.entries()) {
      FakeSource.opened[i]!.fail();
      vi.advanceTimersByTime(wait - 1);
      expect(FakeSource.opened).toHaveLength(i + 1);
      vi.advanceTimersByTime(1);
      expect(FakeSource.opened).toHaveLength(i + 2);
    }
    FakeSource.opened[3]!.onopen?.();
    FakeSource.opened[3]!.fail();
    vi.advanceTimersByTime(2500);
    expect(FakeSource.opened).toHaveLength(5);
    s.stop();
  });

  it("leaves the browser's own reconnection alone and connects at once when woken", () => {
    const s = stream();
    s.start();
    FakeSource.opened[0]!.fail(0);
    vi.advanceTimersByTime(120_000);
    expect(FakeSource.opened).toHaveLength(1);
    FakeSource.opened[0]!.fail(2);
    s.wake();
    expect(FakeSource.opened).toHaveLength(2);
    vi.advanceTimersByTime(120_000);
    expect(FakeSource.opened).toHaveLength(2);
    s.stop();
    expect(FakeSource.opened[1]!.closed).toBe(true);
  });

  it('names what each event concerns', () => {
    expect(refreshFor('group:message', { groupId: 4 })).toEqual([['groups', '4', 'messages'], ['groups']]);
    expect(refreshFor('goals:updated', null)).toEqual([
      ['training', 'today'],
      ['training', 'goals-log'],
    ]);
    expect(refreshFor('unknown', null)).toEqual([]);
  });
});
