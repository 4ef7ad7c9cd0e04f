import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { followLiveBoard, POLL_MS, STREAM_SILENCE_MS, type BoardState, type StreamLike } from './transport';

class FakeStream implements StreamLike {
  listeners = new Map<string, ((e: MessageEvent) => void)[]>();
  closed = false;
  addEventListener(type: string, fn: (e: MessageEvent) => void) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), fn]);
  }
  close() {
    this.closed = true;
  }
  emit(type: string, data?: unknown, raw = false) {
    const text = raw ? String(data) : JSON.stringify(data);
    for (const fn of this.listeners.get(type) ?? []) fn({ data: text } as MessageEvent);
  }
}

let stream: FakeStream;
let polls: (() => Promise<BoardState | null>)[];
let seen: string[];
let stop: () => void;

function start() {
  stop = followLiveBoard(
    {
      openStream: () => (stream = new FakeStream()),
      poll: () => (polls.shift() ?? (() => Promise.resolve({ game: { v: 'poll' } })))(),
    },
    {
      onBoard: (s) => seen.push(`board ${String(s.game?.v)}`),
      onGone: () => seen.push('gone'),
      onPollError: (failed) => seen.push(failed ? 'poll failed' : 'poll ok'),
      onMode: (m) => seen.push(m),
    },
  );
}

beforeEach(() => {
  vi.useFakeTimers();
  polls = [];
  seen = [];
});
afterEach(() => {
  stop();
  vi.useRealTimers();
});

describe('following a live board', () => {
  it('takes the stream’s boards and gone, and never polls while it speaks', async () => {
    start();
    stream.emit('board', { game: { v: 1 }, serverNow: 5 });
    stream.emit('board', 'not json{', true);
    stream.emit('board', 'a text');
    stream.emit('gone');
    await vi.advanceTimersByTimeAsync(STREAM_SILENCE_MS * 3);
    expect(seen).toEqual(['stream', 'board 1', 'gone']);
  });

  it('polls every five seconds when the stream says nothing for twelve', async () => {
    start();
    await vi.advanceTimersByTimeAsync(STREAM_SILENCE_MS - 1);
    expect(seen).toEqual(['stream']);
    await vi.advanceTimersByTimeAsync(1);
    expect(stream.closed).toBe(true);
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(seen).toEqual(['stream', 'poll', 'poll ok', 'board poll', 'poll ok', 'board poll']);
  });

  it('falls back at once when the stream fails; a failed poll is an error only until the next success', async () => {
    polls = [() => Promise.reject(new Error('down')), () => Promise.resolve({ game: null })];
    start();
    stream.emit('error');
    await vi.advanceTimersByTimeAsync(POLL_MS);
    stream.emit('board', { game: { v: 'late' } }); // a closed stream's frame is ignored
    expect(seen).toEqual(['stream', 'poll', 'poll failed', 'poll ok', 'gone']);
  });

  it('stops everything when asked', async () => {
    start();
    stop();
    await vi.advanceTimersByTimeAsync(STREAM_SILENCE_MS + POLL_MS);
    expect(stream.closed).toBe(true);
    expect(seen).toEqual(['stream']);
  });
});
