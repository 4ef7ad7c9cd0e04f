// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const tokenFor = (userId: string) => `h.${btoa(JSON.stringify({ userId, iat: 1 }))}.s`;

interface Call {
  method: string;
  url: string;
  body?: unknown;
}
let calls: Call[];
let serverRecord: Record<string, unknown> | null;

async function freshStore(storage: Record<string, string>) {
  localStorage.clear();
  for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
  vi.resetModules();
  const store = await import('./prefsStore');
  const stop = store.startPrefs();
  await vi.waitFor(() => expect(calls.some((c) => c.method === 'GET')).toBe(true));
  await new Promise((r) => setTimeout(r, 0));
  return { ...store, stop };
}

beforeEach(() => {
  calls = [];
  serverRecord = null;
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    const method = init.method ?? 'GET';
    calls.push({ method, url, body: init.body ? JSON.parse(String(init.body)) : undefined });
    if (method === 'GET')
      return serverRecord
        ? new Response(JSON.stringify(serverRecord))
        : new Response('{}', { status: 503, statusText: 'Unavailable' });
    return new Response(null, { status: 204 });
  });
});
afterEach(() => vi.unstubAllGlobals());

describe('preferences after a failed read', () => {
  it('keep the stored record on the server and carry only the changed fields over', async () => {
    const { setPrefs, readFromServer, getPrefs, stop } = await freshStore({ token: tokenFor('7') });
    setPrefs({ boardTheme: 'wood' });
    await new Promise((r) => setTimeout(r, 0));
    expect(calls.filter((c) => c.method === 'PATCH')).toEqual([]);
    expect(JSON.parse(localStorage.getItem('ee_prefs_unsynced')!)).toEqual({
      uid: '7',
      prefs: { boardTheme: 'wood' },
    });

    serverRecord = { pieceSet: 'merida', theme: 'dark', boardTheme: 'blue' };
    await readFromServer(false);
    await vi.waitFor(() => expect(calls.some((c) => c.method === 'PATCH')).toBe(true));
    const saved = calls.find((c) => c.method === 'PATCH')!.body as Record<string, unknown>;
    expect(saved).toMatchObject({ pieceSet: 'merida', theme: 'dark', boardTheme: 'wood' });
    expect(getPrefs()).toMatchObject({ pieceSet: 'merida', boardTheme: 'wood' });
    await vi.waitFor(() => expect(localStorage.getItem('ee_prefs_unsynced')).toBeNull());
    stop();
  });
});

describe('preferences after a successful read', () => {
  it('save every change and keep a failed save aside for the next read', async () => {
    serverRecord = { language: 'es' };
    const { setPrefs, getPrefs, stop } = await freshStore({
      token: tokenFor('7'),
      ee_prefs_unsynced: JSON.stringify({ uid: '8', prefs: { theme: 'dark' } }),
    });
    await vi.waitFor(() => expect(getPrefs().language).toBe('es'));
    expect(getPrefs().theme).toBe('system');
    vi.stubGlobal('fetch', async () => {
      throw new TypeError('down');
    });
    setPrefs({ pieceSet: 'cburnett' });
    await vi.waitFor(() => expect(JSON.parse(localStorage.getItem('ee_prefs_unsynced')!).uid).toBe('7'));
    expect(JSON.parse(localStorage.getItem('ee_prefs_unsynced')!).prefs).toMatchObject({
      pieceSet: 'cburnett',
      language: 'es',
    });
    expect(JSON.parse(localStorage.getItem('ee_prefs')!)).toMatchObject({ pieceSet: 'cburnett' });
    stop();
  });

  it('never write for a user who signed in elsewhere', async () => {
    serverRecord = {};
    const { setPrefs, stop } = await freshStore({ token: tokenFor('7') });
    localStorage.setItem('token', tokenFor('9'));
    setPrefs({ pieceSet: 'merida' });
    await new Promise((r) => setTimeout(r, 0));
    expect(calls.filter((c) => c.method === 'PATCH')).toEqual([]);
    expect(localStorage.getItem('ee_prefs')).toBeNull();
    stop();
  });
});

describe('a read answered while this window changes the record', () => {
  // Requests held until the test lets them answer, in the order they were sent.
  function holdRequests() {
    const held: { method: string; body?: Record<string, unknown>; answer: () => void }[] = [];
    vi.stubGlobal('fetch', (_url: string, init: RequestInit = {}) => {
      const method = init.method ?? 'GET';
      const body = init.body ? JSON.parse(String(init.body)) : undefined;
      // A GET answers the server's record as it was when the request arrived; a PATCH stores its
      // record when it is let go.
      const seen = JSON.stringify(serverRecord);
      return new Promise<Response>((resolve) =>
        held.push({
          method,
          body,
          answer: () => {
            if (method === 'PATCH') serverRecord = body;
            resolve(method === 'GET' ? new Response(seen) : new Response(null, { status: 204 }));
          },
        }),
      );
    });
    const next = async (method: string) => {
      await vi.waitFor(() => expect(held.some((h) => h.method === method)).toBe(true));
      const i = held.findIndex((h) => h.method === method);
      return held.splice(i, 1)[0]!;
    };
    return { held, next };
  }

  it.each([
    {
      what: 'a change made while the read was on its way',
      // The read leaves before the change and answers before its save.
      run: async (s: Awaited<ReturnType<typeof freshStore>>, h: ReturnType<typeof holdRequests>) => {
        const read = s.readFromServer(false);
        s.setPrefs({ pieceSet: 'merida' });
        (await h.next('GET')).answer();
        await read;
        (await h.next('PATCH')).answer();
      },
    },
    {
      what: 'a change whose save is still under way',
      // The save leaves first, the read answers before it lands.
      run: async (s: Awaited<ReturnType<typeof freshStore>>, h: ReturnType<typeof holdRequests>) => {
        s.setPrefs({ pieceSet: 'merida' });
        const read = s.readFromServer(false);
        (await h.next('GET')).answer();
        await read;
        (await h.next('PATCH')).answer();
      },
    },
    {
      what: 'a change saved while the read was on its way',
      // The read leaves after the save, and answers what the server had before the save landed.
      run: async (s: Awaited<ReturnType<typeof freshStore>>, h: ReturnType<typeof holdRequests>) => {
        s.setPrefs({ pieceSet: 'merida' });
        const read = s.readFromServer(false);
        const get = await h.next('GET');
        (await h.next('PATCH')).answer();
        await new Promise((r) => setTimeout(r, 0));
        get.answer();
        await read;
      },
    },
  ])('keeps $what, and reads again once it is saved', async ({ run }) => {
    serverRecord = { pieceSet: 'standard' };
    const store = await freshStore({ token: tokenFor('7') });
    await vi.waitFor(() => expect(store.getPrefs().pieceSet).toBe('standard'));
    const h = holdRequests();
    await run(store, h);
    expect(store.getPrefs().pieceSet).toBe('merida');
    // The read that follows finds the saved record, and nothing saves the old one back.
    (await h.next('GET')).answer();
    await new Promise((r) => setTimeout(r, 0));
    expect(store.getPrefs().pieceSet).toBe('merida');
    expect(serverRecord).toMatchObject({ pieceSet: 'merida' });
    expect(h.held.filter((x) => x.method === 'PATCH' && x.body?.pieceSet !== 'merida')).toEqual([]);
    store.stop();
  });
});
