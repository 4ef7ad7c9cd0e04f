// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { clearUserData } from '../userData';
import {
  SYNC_LOG_KEPT,
  isSkipped,
  readSyncLog,
  runChanged,
  runLogged,
  runningSyncIds,
  type RunAnswer,
} from './log';

const answer = (pulledGames: number, pushedNodes: number, pulledDatabases = 0): RunAnswer => ({
  pulled: { databases: { applied: pulledDatabases }, games: { applied: pulledGames }, nodes: { applied: 0 } },
  pushResult: { databases: { applied: 0 }, games: { applied: 0 }, nodes: { applied: pushedNodes } },
});
const auto = (syncIds: string[]) => ({
  syncIds,
  names: syncIds.map((s) => `Name ${s}`),
  kind: 'auto' as const,
  logUnchanged: false,
});
const manual = (syncIds: string[]) => ({ ...auto(syncIds), kind: 'manual' as const, logUnchanged: true });

describe('what counts as a change', () => {
  it.each([
    { what: 'nothing at all', run: answer(0, 0), changed: false },
    { what: 'a game down', run: answer(1, 0), changed: true },
    { what: 'moves up', run: answer(0, 3), changed: true },
    { what: 'a collection down', run: answer(0, 0, 1), changed: true },
    { what: 'deletions only', run: { pulled: { tombstones: { applied: 2 } } }, changed: false },
    { what: 'no answer', run: null, changed: false },
  ])('$what: $changed', ({ run, changed }) => expect(runChanged(run)).toBe(changed));
});

describe('the synchronisation wrapper and its log', () => {
  beforeEach(() => clearUserData());

  it('logs a run with what went up and down, newest first, keeping 40', async () => {
    for (let i = 0; i < SYNC_LOG_KEPT + 5; i++)
      await runLogged(
        manual([`s${i}`]),
        async () => answer(i, 2 * i),
        () => new Date(Date.UTC(2026, 0, 1, 0, i)),
      );
    const log = readSyncLog();
    expect(log).toHaveLength(SYNC_LOG_KEPT);
    expect(log[0]).toEqual({
      at: '2026-01-01T00:44:00.000Z',
      names: ['Name s44'],
      syncIds: ['s44'],
      kind: 'manual',
      ok: true,
      up: { games: 0, nodes: 88 },
      down: { games: 44, nodes: 0 },
    });
    expect(log.at(-1)?.syncIds).toEqual(['s5']);
  });

  it('leaves an automatic run without changes out, but not a manual one', async () => {
    await runLogged(auto(['a']), async () => answer(0, 0));
    expect(readSyncLog()).toEqual([]);
    await runLogged(auto(['a']), async () => answer(1, 0));
    await runLogged(manual(['a']), async () => answer(0, 0));
    expect(readSyncLog().map((e) => e.kind)).toEqual(['manual', 'auto']);
  });

  it('skips a run of a collection already synchronising: no second run, no entry, told to the caller', async () => {
    let release = () => {};
    let calls = 0;
    const first = runLogged(auto(['a', 'b']), () => {
      calls++;
      return new Promise<RunAnswer>((resolve) => (release = () => resolve(answer(1, 0))));
    });
    expect([...runningSyncIds()].sort()).toEqual(['a', 'b']);
    const second = await runLogged(manual(['b']), async () => {
      calls++;
      return answer(5, 5);
    });
    expect(isSkipped(second)).toBe(true);
    release();
    await first;
    expect(calls).toBe(1);
    expect(readSyncLog()).toHaveLength(1);
    expect(runningSyncIds().size).toBe(0);
  });

  it('logs a failure with its message, passes the error on and frees the collection', async () => {
    await expect(
      runLogged(manual(['a']), async () => {
        throw new Error('cloud_unreachable');
      }),
    ).rejects.toThrow('cloud_unreachable');
    expect(readSyncLog()[0]).toMatchObject({ ok: false, error: 'cloud_unreachable', syncIds: ['a'] });
    expect(runningSyncIds().has('a')).toBe(false);
  });

  it('forgets the log at sign-in and sign-out', async () => {
    await runLogged(manual(['a']), async () => answer(0, 0));
    clearUserData();
    expect(readSyncLog()).toEqual([]);
  });
});
