// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { keptPath, nextSequence, normalisePath, keys, queueSequence, temporaryId } from './keys';
import { queryRows, type KeptRow } from './listQuery';
import { rewriteWrite, unresolvedTemporaryIds } from './rewrite';
import { applyTrainingWrite, newTrainingRecord } from './trainingRecords';
import { outcomeOf, retryDelay } from './replay';
import { ApiError } from '../apiError';

describe('paths and keys', () => {
  it.each([
    ['/games/12/', '/games/12'],
    ['/', '/'],
    ['//', '/'],
    ['/training/next-due?cat=b&a=1', '/training/next-due?a=1&cat=b'],
    ['/collections/3/games?', '/collections/3/games'],
    ['/collections/3/games/?page=2&limit=50', '/collections/3/games?limit=50&page=2'],
  ])('normalises %s', (path, normalised) => expect(normalisePath(path)).toBe(normalised));

  it.each([
    ['/auth/me', {}],
    ['/collections', {}],
    ['/collections/5', { collection: '5' }],
    ['/training/collections/5', { collection: '5' }],
    ['/games/9/moves', { game: '9' }],
    ['/training/games/9', { game: '9' }],
    ['/training/activity?from=2026-01-01', {}],
    ['/training/overview?x=1', null],
    ['/collections/5/games', null],
    ['/games/9/history', null],
    ['/games/live:x', null],
  ])('keeps %s as %j', (path, kept) => expect(keptPath(path)).toEqual(kept));

  it('makes 5,000 distinct temporary ids in one millisecond', () => {
    const ids = new Set(Array.from({ length: 5000 }, () => temporaryId(1_700_000_000_000)));
    expect(ids.size).toBe(5000);
    for (const id of ids) expect(id).toMatch(/^-1700000000000\d{12}$/);
  });

  it('takes queue keys after the last one even when the clock is behind it (a restart, another tab)', () => {
    const last = keys.queue('7', 1_800_000_000_123);
    expect(nextSequence(last, 1_700_000_000_000)).toBe(1_800_000_000_124);
    expect(nextSequence(undefined, 1_700_000_000_000)).toBe(1_700_000_000_000);
    expect(nextSequence(keys.queue('7', 5), 1_700_000_000_000)).toBe(1_700_000_000_000);
    expect(last).toBe('q|7|0001800000000123');
    expect(queueSequence(last)).toBe(1_800_000_000_123);
  });
});

describe('the kept game list', () => {
  const rows: KeptRow[] = [
    { id: '1', white: 'Tal', black: 'Fischer', opening: 'Sicilian, Najdorf', result: '1-0', gameType: 'otb' },
    { id: '2', white: 'Anand', black: 'Kramnik', event: 'Café Open', result: '1/2-1/2', gameType: 'otb' },
    { id: '3', white: 'Tal', black: 'Smyslov', event: 'Candidates', result: '0-1', deletedAt: '2026-01-01' },
    { id: '4', white: 'Carlsen', black: 'Tal', site: 'Riga', result: '1-0', gameType: 'online' },
  ];
  const ids = (q: string) => queryRows(rows, new URLSearchParams(q)).games.map((r) => r.id);

  it.each([
    ['', ['1', '2', '4']],
    ['search=najdorf', ['1']],
    ['search=cafe', ['2']],
    ['search=Café', ['2']],
    ['search=tal riga', ['4']],
    ['search=tal', ['1', '4']],
    ['showDeleted=only', ['3']],
    ['showDeleted=1', ['1', '2', '3', '4']],
    ['result=1-0', ['1', '4']],
    ['gameType=online&result=1-0', ['4']],
  ])('filters %s', (q, expected) => expect(ids(q)).toEqual(expected));

  it.each([
    ['limit=2', { page: 1, pages: 2, limit: 2, total: 3 }, ['1', '2']],
    ['limit=2&page=2', { page: 2, pages: 2 }, ['4']],
    ['limit=2&page=9', { page: 2 }, ['4']],
    ['limit=0&page=-3', { page: 1, limit: 1, pages: 3 }, ['1']],
    ['limit=x', { limit: 50, pages: 1 }, ['1', '2', '4']],
    ['search=nobody', { page: 1, pages: 1, total: 0 }, []],
  ])('pages %s', (q, shape, page) => {
    const answer = queryRows(rows, new URLSearchParams(q));
    expect(answer).toMatchObject(shape);
    expect(answer.games.map((r) => r.id)).toEqual(page);
  });
});

describe('training records offline', () => {
  const now = new Date('2026-03-01T10:00:00Z');
  const days = (iso: string) => Math.round((Date.parse(iso) - now.getTime()) / 86_400_000);

  it.each([
    // successes in a row before, success?, days until due, state
    [0, true, 1, 'learning'],
    [1, true, 3, 'learning'],
    [2, true, 7, 'learning'],
    [3, true, 14, 'mastered'],
    [4, true, 30, 'mastered'],
    [9, true, 30, 'mastered'],
    [6, false, 1, 'learning'],
  ])('after %i successes, a %s attempt is due in %i days (%s)', (streak, success, due, state) => {
    const before = {
      ...newTrainingRecord('5', now),
      consecutiveSuccesses: streak,
      sessionState: { total: 3 },
    };
    const r = applyTrainingWrite(
      before,
      '5',
      { kind: 'attempt', body: { success, correctMoves: 4, wrongMoves: 'x' } },
      now,
    );
    expect(days(r.dueDate)).toBe(due);
    expect(r).toMatchObject({
      state,
      attempts: 1,
      consecutiveSuccesses: success ? streak + 1 : 0,
      totalCorrectMoves: 4,
      totalWrongMoves: 0,
      lastResult: success ? 'success' : 'failure',
      lastAttemptAt: now.toISOString(),
      sessionState: null,
    });
  });

  it('starts a missing record and sets the exclusion and the sessions', () => {
    expect(applyTrainingWrite(null, '5', { kind: 'excluded', body: { excluded: 1 } }, now)).toMatchObject({
      gameId: '5',
      state: 'new',
      excluded: true,
      attempts: 0,
    });
    const learn = applyTrainingWrite(
      null,
      '5',
      { kind: 'session', field: 'learnState', body: { state: { total: 2 } } },
      now,
    );
    expect(learn.learnState).toEqual({ total: 2 });
    expect(
      applyTrainingWrite(learn, '5', { kind: 'session', field: 'learnState', body: {} }, now).learnState,
    ).toBeNull();
  });
});

describe('rewriting queued writes', () => {
  const map = { '-11': '501', '-12': '502', '-13': '503' };
  it.each([
    [{ path: '/games/-11/nodes/-12/promote' }, { path: '/games/501/nodes/502/promote' }],
    [
      { path: '/games/-11/nodes', body: '{"parentId":"-12","from":"e2"}' },
      { path: '/games/501/nodes', body: '{"parentId":"502","from":"e2"}' },
    ],
    [{ path: '/games/-119/nodes' }, { path: '/games/-119/nodes' }],
    [
      { path: '/collections/4/bulk-move', body: '{"gameIds":["-13","7"],"targetId":"9"}' },
      { path: '/collections/4/bulk-move', body: '{"gameIds":["503","7"],"targetId":"9"}' },
    ],
    [
      { path: '/games/-11/merge-pgn', body: '{"anchorNodeId":"-99"}' },
      { path: '/games/501/merge-pgn', body: '{"anchorNodeId":"-99"}' },
    ],
  ])('rewrites %j', (write, expected) => {
    const out = rewriteWrite({ method: 'POST', ...write }, map);
    expect(out).toMatchObject(expected);
  });

  it('names the temporary ids still unmapped', () => {
    expect(unresolvedTemporaryIds({ method: 'POST', path: '/games/-1/nodes/-2/truncate' })).toEqual([
      '-1',
      '-2',
    ]);
    expect(
      unresolvedTemporaryIds({ method: 'POST', path: '/games/4/nodes', body: '{"parentId":"-3"}' }),
    ).toEqual(['-3']);
    expect(
      unresolvedTemporaryIds({ method: 'POST', path: '/games/4/nodes', body: '{"parentId":"5"}' }),
    ).toEqual([]);
  });
});

describe('replay outcomes', () => {
  it.each([
    [new ApiError(0, 'x', 'network'), 'network'],
    [new TypeError('x'), 'network'],
    [new ApiError(401, 'x'), 'session'],
    [new ApiError(403, 'x', 'account_suspended'), 'session'],
    [new ApiError(403, 'x', 'forbidden'), 'refused'],
    [new ApiError(408, 'x'), 'retry'],
    [new ApiError(429, 'x'), 'retry'],
    [new ApiError(503, 'x'), 'retry'],
    [new ApiError(409, 'x', 'game_deleted'), 'refused'],
    [new ApiError(404, 'x'), 'refused'],
    [new ApiError(400, 'x'), 'refused'],
  ])('%o is %s', (e, outcome) => expect(outcomeOf(e)).toBe(outcome));

  it('retries after 5, 15 and 60 s, then every 5 minutes', () => {
    expect([0, 1, 2, 3, 10].map(retryDelay)).toEqual([5000, 15000, 60000, 300000, 300000]);
  });
});
