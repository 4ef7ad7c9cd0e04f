import { describe, expect, it } from 'vitest';
import { followClass, type StreamLike, type Timers } from './classStream';

class FakeStream implements StreamLike {
  listeners = new Map<string, ((e: MessageEvent) => void)[]>();
  closed = false;
  addEventListener(type: string, fn: (e: MessageEvent) => void) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), fn]);
  }
  emit(type: string, data?: unknown) {
    for (const fn of this.listeners.get(type) ?? [])
      fn({ data: data === undefined ? undefined : JSON.stringify(data) } as MessageEvent);
  }
  close() {
    this.closed = true;
  }
}

function fakeTimers() {
  const waits: number[] = [];
  const due: (() => void)[] = [];
  const timers: Timers = {
    setTimeout: (fn, ms) => {
      waits.push(ms);
      due.push(fn);
      return due.length;
    },
    clearTimeout: () => {},
    setInterval: (_fn, ms) => {
      waits.push(ms);
      return 0;
    },
    clearInterval: () => {},
  };
  return { timers, waits, runNext: () => due.shift()?.() };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('following a class', () => {
  it('reconnects after 2, 4, 8, 15, 15 seconds and after an open waits 2 again', async () => {
    const streams: FakeStream[] = [];
    const statuses: string[] = [];
    const { timers, waits, runNext } = fakeTimers();
    followClass(
      {
        openStream: () => (streams.push(new FakeStream()), streams[streams.length - 1]!),
        read: async () => ({}),
      },
      {
        onView: () => {},
        onChatHistory: () => {},
        onChat: () => {},
        onQuiz: () => {},
        onStatus: (s) => statuses.push(s),
      },
      timers,
    );
    await flush();
    for (let i = 0; i < 5; i++) {
      streams[streams.length - 1]!.emit('error');
      runNext();
    }
    expect(waits).toEqual([2000, 4000, 8000, 15000, 15000]);
    streams[streams.length - 1]!.emit('open');
    streams[streams.length - 1]!.emit('error');
    expect(waits[waits.length - 1]).toBe(2000);
    expect(statuses).toContain('reconnecting');
    expect(streams.slice(0, -1).every((s) => s.closed)).toBe(true);
  });

  it('ends on `closed`, and on an error when the class is gone', async () => {
    for (const ending of ['closed', 'gone'] as const) {
      const stream = new FakeStream();
      const statuses: string[] = [];
      let reads = 0;
      followClass(
        { openStream: () => stream, read: async () => (reads++ === 0 || ending === 'closed' ? {} : null) },
        {
          onView: () => {},
          onChatHistory: () => {},
          onChat: () => {},
          onQuiz: () => {},
          onStatus: (s) => statuses.push(s),
        },
        fakeTimers().timers,
      );
      await flush();
      stream.emit(ending === 'closed' ? 'closed' : 'error');
      await flush();
      expect(statuses[statuses.length - 1]).toBe('ended');
    }
  });

  it('polls every 3 seconds without event streams and hands every frame on', async () => {
    const { timers, waits } = fakeTimers();
    followClass(
      { openStream: () => null, read: async () => ({}) },
      { onView: () => {}, onChatHistory: () => {}, onChat: () => {}, onQuiz: () => {}, onStatus: () => {} },
      timers,
    );
    await flush();
    expect(waits).toEqual([3000]);

    const stream = new FakeStream();
    const got: string[] = [];
    followClass(
      { openStream: () => stream, read: async () => ({ first: true }) },
      {
        onView: (v) => got.push(`view ${JSON.stringify(v)}`),
        onChatHistory: (l) => got.push(`history ${JSON.stringify(l)}`),
        onChat: (m) => got.push(`chat ${JSON.stringify(m)}`),
        onQuiz: (q) => got.push(`quiz ${JSON.stringify(q)}`),
        onStatus: () => {},
      },
      fakeTimers().timers,
    );
    await flush();
    stream.emit('state', { v: 2 });
    stream.emit('chat-history', []);
    stream.emit('chat', { id: '1' });
    stream.emit('quiz', null);
    expect(got).toEqual([
      'view {"first":true}',
      'view {"v":2}',
      'history []',
      'chat {"id":"1"}',
      'quiz null',
    ]);
  });
});
