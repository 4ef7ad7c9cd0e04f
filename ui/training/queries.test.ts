import { afterEach, describe, expect, it, vi } from 'vitest';
import { trainingApi, type TodayRecord } from '../core/api/training';
import { queryKeys } from '../core/queries';
import { queryClient } from '../core/queryClient';
import { tickExternal, todayRead } from './queries';

const record = (done: boolean) =>
  ({ count: 0, external: [{ id: 'reading', done }] }) as unknown as TodayRecord;
const shown = () =>
  queryClient.getQueryData<TodayRecord>(queryKeys.training.today)?.external.find((e) => e.id === 'reading')
    ?.done;

function held<T>() {
  let settle!: { resolve: (v: T) => void; reject: (e: unknown) => void };
  const promise = new Promise<T>((resolve, reject) => (settle = { resolve, reject }));
  return { promise, ...settle };
}

describe('ticking an outside training while the day is being read', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    queryClient.clear();
  });

  // A read sent before the tick and answered after it carries the day without the tick.
  it.each([
    { sent: 'accepted', settles: true, after: true },
    { sent: 'refused', settles: false, after: false },
  ])('keeps the tick through an older read, then shows it $sent', async ({ settles, after }) => {
    queryClient.setQueryData(queryKeys.training.today, record(false));
    const olderRead = held<TodayRecord>();
    const today = vi.spyOn(trainingApi, 'today').mockReturnValueOnce(olderRead.promise);
    const send = held<unknown>();
    vi.spyOn(trainingApi, 'setExternalDone').mockReturnValue(send.promise);

    const reading = queryClient.fetchQuery({ ...todayRead, staleTime: 0 });
    const ticking = tickExternal('reading', true);
    expect(shown()).toBe(true);
    olderRead.resolve(record(false));
    await reading;
    expect(shown()).toBe(true);

    // The server's answer to the tick decides; the day read afterwards is what it stored.
    today.mockResolvedValue(record(after));
    if (settles) send.resolve(undefined);
    else send.reject(new Error('boom'));
    await (settles ? ticking : expect(ticking).rejects.toThrow('boom'));
    expect(shown()).toBe(after);
    await queryClient.fetchQuery({ ...todayRead, staleTime: 0 });
    expect(shown()).toBe(after);
  });
});
