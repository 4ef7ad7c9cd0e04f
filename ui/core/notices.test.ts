import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getNotices, removeNotice, showNotice, type Notice } from './notices';

describe('how long a notice stays', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    for (const n of getNotices()) removeNotice(n.id);
    vi.useRealTimers();
  });

  const cases: { notice: Omit<Notice, 'id'>; stays: number | null }[] = [
    { notice: { kind: 'info', text: 'i' }, stays: 3500 },
    { notice: { kind: 'success', text: 's' }, stays: 3500 },
    { notice: { kind: 'warning', text: 'w' }, stays: 8000 },
    { notice: { kind: 'error', text: 'e' }, stays: 8000 },
    { notice: { kind: 'info', text: 'replaced', durationMs: 6000 }, stays: 6000 },
    { notice: { kind: 'success', text: 'saved', durationMs: 15_000 }, stays: 15_000 },
    { notice: { kind: 'loading', text: 'l' }, stays: null },
    { notice: { kind: 'info', text: 'kept', sticky: true, durationMs: 6000 }, stays: null },
  ];
  it.each(cases)('$notice.kind "$notice.text" stays $stays ms', ({ notice, stays }) => {
    const id = showNotice(notice);
    const shown = () => getNotices().some((n) => n.id === id);
    vi.advanceTimersByTime((stays ?? 60_000) - 1);
    expect(shown()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(shown()).toBe(stays === null);
  });

  it('a notice shown again under its id starts its time afresh', () => {
    showNotice({ id: 'again', kind: 'info', text: 'first', durationMs: 6000 });
    vi.advanceTimersByTime(5000);
    showNotice({ id: 'again', kind: 'info', text: 'second', durationMs: 6000 });
    vi.advanceTimersByTime(5000);
    expect(getNotices().find((n) => n.id === 'again')?.text).toBe('second');
    vi.advanceTimersByTime(1000);
    expect(getNotices().some((n) => n.id === 'again')).toBe(false);
  });
});
