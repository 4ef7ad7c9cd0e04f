// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Answer = (url: string, init: RequestInit) => Response;
let answers: Answer[];
let urls: string[];
const user = (id: number) => ({ id, username: `u${id}`, email: `u${id}@x` });
const ok = (body: unknown) => new Response(JSON.stringify(body));

async function freshSession(storage: Record<string, string>) {
  localStorage.clear();
  sessionStorage.clear();
  for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
  vi.resetModules();
  return import('./session');
}

beforeEach(() => {
  answers = [];
  urls = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    urls.push(`${init.method ?? 'GET'} ${url}`);
    const answer = answers.shift();
    if (!answer) throw new TypeError('Failed to fetch');
    return answer(url, init);
  });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('start-up check of the stored token', () => {
  it('resumes a refused local session from the cloud token without the sign-in page', async () => {
    const session = await freshSession({
      token: 'old',
      cloudToken: 'c',
      localApiBase: 'http://127.0.0.1:4100',
    });
    answers.push(() => new Response('{}', { status: 401 }));
    answers.push(() => ok({ token: 'new', user: user(3) }));
    await session.checkStoredToken();
    expect(urls).toEqual([
      'GET http://127.0.0.1:4100/api/auth/me',
      'POST http://127.0.0.1:4100/api/auth/resume',
    ]);
    expect(session.getSession()).toMatchObject({ token: 'new', loading: false, user: { id: 3 } });
    expect(localStorage.getItem('token')).toBe('new');
  });

  it('retries transient failures with growing waits, then signs out locally after nine attempts', async () => {
    vi.useFakeTimers();
    const session = await freshSession({ token: 'old', ee_prefs: '{}' });
    const changed = vi.fn();
    window.addEventListener('vesklar:session-changed', changed);
    const check = session.checkStoredToken();
    for (let n = 0; n < 8; n++) await vi.advanceTimersByTimeAsync(Math.min(500 * 2 ** n, 4000));
    await check;
    expect(urls.filter((u) => u.endsWith('/api/auth/me'))).toHaveLength(9);
    expect(session.getSession()).toMatchObject({ token: null, user: null, loading: false });
    expect(localStorage.getItem('token')).toBeNull();
    expect(localStorage.getItem('ee_prefs')).toBeNull();
    expect(changed).toHaveBeenCalledTimes(1);
  });
});

describe('sign-in and renewal', () => {
  it('clears the per-user data before the request, even when it fails', async () => {
    const session = await freshSession({ ee_prefs: '{"theme":"dark"}', vkRecentGames: '[]' });
    sessionStorage.setItem('x', '1');
    answers.push(
      () => new Response(JSON.stringify({ error: 'no', code: 'invalid_credentials' }), { status: 401 }),
    );
    await expect(session.login('anna', 'bad')).rejects.toMatchObject({ code: 'invalid_credentials' });
    expect([
      localStorage.getItem('ee_prefs'),
      localStorage.getItem('vkRecentGames'),
      sessionStorage.length,
    ]).toEqual([null, null, 0]);
  });

  it('renews the same user without clearing, and refuses another user', async () => {
    const session = await freshSession({});
    answers.push(() => ok({ token: 't1', user: user(3) }));
    await session.login('u3', 'pw');
    localStorage.setItem('ee_prefs', '{"theme":"dark"}');
    answers.push(() => ok({ token: 't2', user: user(3) }));
    await session.renew('pw');
    expect(localStorage.getItem('ee_prefs')).toBe('{"theme":"dark"}');
    expect(session.getSessionToken()).toBe('t2');
    answers.push(() => ok({ token: 't3', user: user(4) }));
    await expect(session.renew('pw')).rejects.toThrow('other_user');
    expect(localStorage.getItem('token')).toBe('t2');
  });

  it('tells the screens of a renewal that brings back the same token', async () => {
    const session = await freshSession({});
    answers.push(() => ok({ token: 't1', user: user(3) }));
    await session.login('u3', 'pw');
    const heard = vi.fn(() => session.getSession().renewals);
    session.subscribeSession(heard);
    answers.push(() => ok({ token: 't1', user: user(3) }));
    await session.renew('pw');
    expect(session.getSession().token).toBe('t1');
    expect(heard).toHaveLastReturnedWith(1);
  });
});

describe('another window', () => {
  it('reloads at / when it signed in as another user, and forgets the session when it signed out', async () => {
    const session = await freshSession({});
    answers.push(() => ok({ token: 't1', user: user(3) }));
    await session.login('u3', 'pw');
    localStorage.setItem('token', 't9');
    answers.push(() => ok(user(9)));
    const reload = vi.fn();
    await session.onStoredTokenChanged(reload);
    expect(reload).toHaveBeenCalledTimes(1);

    localStorage.removeItem('token');
    await session.onStoredTokenChanged(reload);
    expect(session.getSession()).toMatchObject({ token: null, user: null });
  });
});
