// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiRequest, cloudRequest, translateIds } from './request';
import { isOffline, resetConnectionState } from './connection';

const LOCAL = 'http://127.0.0.1:4100';
const CLOUD = 'https://cloud.example';

interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body?: string;
}

let sent: Sent[];
let answers: ((s: Sent) => Response | Promise<Response>)[];

function json(status: number, body: unknown, statusText = '') {
  return new Response(body === undefined ? null : JSON.stringify(body), { status, statusText });
}

beforeEach(() => {
  localStorage.clear();
  resetConnectionState();
  sent = [];
  answers = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    if (init.signal?.aborted) throw new DOMException('aborted', 'AbortError');
    const s = {
      url,
      method: init.method ?? 'GET',
      headers: (init.headers ?? {}) as Record<string, string>,
      body: init.body as string,
    };
    sent.push(s);
    const answer = answers.shift();
    if (!answer) throw new TypeError('Failed to fetch');
    return answer(s);
  });
});
afterEach(() => vi.unstubAllGlobals());

function desktop(extra: Record<string, string> = {}) {
  for (const [k, v] of Object.entries({ localApiBase: LOCAL, serverUrl: CLOUD, token: 'local-t', ...extra }))
    localStorage.setItem(k, v);
}

describe('sending', () => {
  it('goes to the primary server with the session token, the platform and the time zone', async () => {
    desktop();
    answers.push(() => json(200, { ok: true }));
    expect(await apiRequest('/collections', { method: 'post', body: '{}' })).toEqual({ ok: true });
    expect(sent[0]).toMatchObject({
      url: `${LOCAL}/api/collections`,
      method: 'POST',
      headers: {
        'Content-Type': 'application/json',
        'X-Client-Platform': 'web',
        'X-Time-Zone': Intl.DateTimeFormat().resolvedOptions().timeZone,
        Authorization: 'Bearer local-t',
      },
    });
  });

  it('sends cloud routes to the cloud with the cloud token, without online prefixes, and marks the answer', async () => {
    desktop({ cloudToken: 'cloud-t' });
    answers.push(() => json(200, { gameId: '7' }));
    const answer = await apiRequest('/games/online:42/moves', {
      method: 'PATCH',
      body: '{"id":"online:42"}',
    });
    expect(sent[0]).toMatchObject({ url: `${CLOUD}/api/games/42/moves`, body: '{"id":"42"}' });
    expect(sent[0]!.headers.Authorization).toBe('Bearer cloud-t');
    expect(answer).toEqual({ gameId: 'online:7' });
  });

  it('refuses a reference search without a cloud session before sending anything', async () => {
    desktop();
    await expect(apiRequest('/preparation/players')).rejects.toMatchObject({
      status: 0,
      code: 'cloud_session',
    });
    expect(sent).toEqual([]);
  });

  it('gives nothing for 204 and rethrows an abort unchanged', async () => {
    desktop();
    answers.push(() => new Response(null, { status: 204 }));
    expect(await apiRequest('/games/1', { method: 'DELETE' })).toBeUndefined();
    const controller = new AbortController();
    controller.abort();
    await expect(apiRequest('/games/1', { signal: controller.signal })).rejects.toMatchObject({
      name: 'AbortError',
    });
  });
});

describe('failures', () => {
  it('turns a failed send into a network error and marks the client offline until an answer', async () => {
    desktop();
    await expect(apiRequest('/collections')).rejects.toMatchObject({ status: 0, code: 'network' });
    expect(isOffline()).toBe(true);
    answers.push(() => json(200, []));
    await apiRequest('/collections');
    expect(isOffline()).toBe(false);
  });

  it('carries the server message and code, or the status text without JSON', async () => {
    desktop();
    answers.push(() => json(409, { error: 'Ja existeix', code: 'duplicate' }));
    await expect(apiRequest('/collections')).rejects.toMatchObject({
      status: 409,
      message: 'Ja existeix',
      code: 'duplicate',
    });
    answers.push(() => new Response('<html>', { status: 502, statusText: 'Bad Gateway' }));
    await expect(apiRequest('/collections')).rejects.toMatchObject({ status: 502, message: 'Bad Gateway' });
  });

  const expiry = [
    { name: '401 with a token', path: '/collections', status: 401, body: {}, token: true, event: true },
    {
      name: 'suspended account',
      path: '/collections',
      status: 403,
      body: { code: 'account_suspended' },
      token: true,
      event: true,
      reason: 'suspended',
    },
    {
      name: 'plain 403',
      path: '/collections',
      status: 403,
      body: { code: 'forbidden' },
      token: true,
      event: false,
    },
    { name: 'the sign-in itself', path: '/auth/login', status: 401, body: {}, token: true, event: false },
    { name: 'no token sent', path: '/collections', status: 401, body: {}, token: false, event: false },
  ];
  it.each(expiry)(
    'session-ended event: $name → $event',
    async ({ path, status, body, token, event, reason }) => {
      desktop();
      if (!token) localStorage.removeItem('token');
      const heard = vi.fn();
      window.addEventListener('vk:session-expired', heard);
      answers.push(() => json(status, body));
      await expect(apiRequest(path)).rejects.toMatchObject({ status });
      window.removeEventListener('vk:session-expired', heard);
      expect(heard).toHaveBeenCalledTimes(event ? 1 : 0);
      // A suspension is told apart, so that the dialog does not ask for the password again.
      if (event) expect((heard.mock.calls[0]![0] as CustomEvent).detail.reason).toBe(reason);
    },
  );

  it('a refusal of a session replaced while the request was under way ends nothing', async () => {
    desktop();
    const heard = vi.fn();
    window.addEventListener('vk:session-expired', heard);
    answers.push(() => {
      localStorage.setItem('token', 'renewed-t');
      return json(401, { code: 'invalid_token' });
    });
    await expect(apiRequest('/collections')).rejects.toMatchObject({ status: 401 });
    window.removeEventListener('vk:session-expired', heard);
    expect(heard).not.toHaveBeenCalled();
  });

  it.each([401, 403])(
    'a refused cloud request (%i) drops the cloud token; the next one goes local',
    async (status) => {
      desktop({ cloudToken: 'cloud-t' });
      answers.push(() => json(status, { error: 'no' }));
      await expect(apiRequest('/players/search?q=x')).rejects.toMatchObject({
        status,
        code: 'cloud_session',
      });
      expect(localStorage.getItem('cloudToken')).toBeNull();
      answers.push(() => json(200, []));
      await apiRequest('/players/search?q=x');
      expect(sent[1]!.url).toBe(`${LOCAL}/api/players/search?q=x`);
    },
  );

  // Wherever a cloud feature fails because the cloud refused its token (or none is held any more),
  // the session dialog is offered in its cloud mode.
  const cloudRefusals = [
    {
      name: 'a routed cloud feature refused',
      cloudToken: 'cloud-t',
      answer: 401,
      run: () => apiRequest('/players/search?q=x'),
      dialog: true,
    },
    {
      name: 'a cloud feature without a cloud token',
      cloudToken: null,
      answer: null,
      run: () => apiRequest('/preparation/players'),
      dialog: true,
    },
    {
      name: 'a direct cloud request refused',
      cloudToken: 'cloud-t',
      answer: 403,
      run: () => cloudRequest('/collections'),
      dialog: true,
    },
    {
      name: 'a direct cloud request failing otherwise',
      cloudToken: 'cloud-t',
      answer: 500,
      run: () => cloudRequest('/collections'),
      dialog: false,
    },
    {
      name: 'a suspended account',
      cloudToken: 'cloud-t',
      answer: 403,
      code: 'account_suspended',
      run: () => cloudRequest('/collections'),
      dialog: false,
    },
  ];
  it.each(cloudRefusals)(
    'cloud session dialog: $name → $dialog',
    async ({ cloudToken, answer, code, run, dialog }) => {
      desktop(cloudToken ? { cloudToken } : {});
      if (answer) answers.push(() => json(answer, { error: 'no', code }));
      const reasons: unknown[] = [];
      const heard = (e: Event) => reasons.push((e as CustomEvent<{ reason?: string }>).detail?.reason);
      window.addEventListener('vk:session-expired', heard);
      await expect(run()).rejects.toBeDefined();
      window.removeEventListener('vk:session-expired', heard);
      expect(reasons).toEqual(dialog ? ['cloud'] : []);
      if (dialog) expect(localStorage.getItem('cloudToken')).toBeNull();
    },
  );

  it('keeps the cloud token when the cloud says the account is suspended', async () => {
    desktop({ cloudToken: 'cloud-t' });
    answers.push(() => json(403, { error: 'suspès', code: 'account_suspended' }));
    await expect(apiRequest('/players')).rejects.toMatchObject({ status: 403, code: 'account_suspended' });
    expect(localStorage.getItem('cloudToken')).toBe('cloud-t');
  });
});

describe('cloudRequest and id translation', () => {
  it('always asks the cloud and lets transport failures through', async () => {
    desktop({ cloudToken: 'cloud-t' });
    answers.push(() => json(404, { error: 'No trobat', code: 'not_found' }));
    await expect(cloudRequest('/collections')).rejects.toMatchObject({ status: 404, code: 'not_found' });
    await expect(cloudRequest('/collections')).rejects.toBeInstanceOf(TypeError);
  });

  it('maps ids through synchronisation ids, leaving unknown ones out', async () => {
    desktop({ cloudToken: 'cloud-t' });
    answers.push((s) => {
      expect(s.url).toBe(`${LOCAL}/api/sync/ids`);
      return json(200, { games: { 1: 'g-1', 2: 'g-2' }, databases: { 5: 'd-5' } });
    });
    answers.push((s) => {
      expect(s.url).toBe(`${CLOUD}/api/sync/resolve`);
      expect(s.headers.Authorization).toBe('Bearer cloud-t');
      return json(200, { games: { 'g-1': 10 }, databases: { 'd-5': '50' } });
    });
    expect(await translateIds('local', ['1', '2'], ['5'])).toEqual({
      games: { 1: '10' },
      databases: { 5: '50' },
    });
    expect(await translateIds('cloud', [], [])).toEqual({ games: {}, databases: {} });
  });
});
