// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  cloudTokenNeedsRefresh,
  isOffline,
  markNetworkFailed,
  resetConnectionState,
  setBrowserOffline,
} from './connection';

const token = (payload: object) => `h.${btoa(JSON.stringify(payload)).replace(/=+$/, '')}.s`;

describe('offline signal', () => {
  beforeEach(() => {
    localStorage.clear();
    resetConnectionState();
    vi.stubGlobal('fetch', () => Promise.reject(new TypeError('offline')));
  });
  afterEach(() => {
    delete (window as { __VESKLAR__?: unknown }).__VESKLAR__;
    vi.unstubAllGlobals();
  });

  it('makes a browser client offline', () => {
    setBrowserOffline(true);
    expect(isOffline()).toBe(true);
    setBrowserOffline(false);
    expect(isOffline()).toBe(false);
  });

  it('does not stop a desktop client whose data is on the local server', () => {
    (window as { __VESKLAR__?: unknown }).__VESKLAR__ = {
      core: { invoke: async () => null },
      event: { listen: async () => () => {} },
    };
    localStorage.setItem('localApiBase', 'http://127.0.0.1:4100');
    setBrowserOffline(true);
    expect(isOffline()).toBe(false);
    localStorage.setItem('localBackendFailed', '1');
    expect(isOffline()).toBe(true);
  });
});

describe('a failed request', () => {
  afterEach(() => {
    resetConnectionState();
    vi.unstubAllGlobals();
  });

  // The reads paused by the failure wait for the server's health: asked at once, not a probe later.
  it.each([
    ['is online again at once when the server answers', () => new Response('{}'), false],
    ['stays offline while the server does not answer', () => Promise.reject(new TypeError('x')), true],
  ])('%s', async (_name, health, offline) => {
    resetConnectionState();
    const asked: string[] = [];
    vi.stubGlobal('fetch', async (url: string) => {
      asked.push(url);
      return health();
    });
    markNetworkFailed();
    expect(isOffline()).toBe(true);
    await vi.waitFor(() => expect(asked).toEqual([expect.stringMatching(/\/api\/health$/)]), 200);
    await vi.waitFor(() => expect(isOffline()).toBe(offline), 200);
  });
});

describe('cloud token age', () => {
  const now = 1_700_000_000_000;
  it.each([
    [now / 1000 - 86399, false],
    [now / 1000 - 86400, true],
  ])('issued at %d → refresh %s', (iat, refresh) => {
    expect(cloudTokenNeedsRefresh(token({ iat }), now)).toBe(refresh);
  });
  it('refreshes a token whose payload cannot be read', () => {
    expect(cloudTokenNeedsRefresh('opaque', now)).toBe(true);
  });
});
