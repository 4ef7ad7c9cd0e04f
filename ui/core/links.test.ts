// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  canOpenInNewTab,
  installWindowOpenRule,
  setInAppNavigator,
  shareableLink,
  trainingReturn,
} from './links';

afterEach(() => {
  delete (window as { __VESKLAR__?: unknown }).__VESKLAR__;
});

describe('window opening on the desktop', () => {
  it('sends web addresses to the system browser and keeps in-app paths inside', async () => {
    const invoked: [string, unknown][] = [];
    (window as { __VESKLAR__?: unknown }).__VESKLAR__ = {
      core: { invoke: async (name: string, args: unknown) => void invoked.push([name, args]) },
      event: { listen: async () => () => {} },
    };
    const opened: string[] = [];
    window.open = ((url?: string) => {
      opened.push(String(url));
      return null;
    }) as typeof window.open;
    const navigate = vi.fn();
    setInAppNavigator(navigate);
    installWindowOpenRule();

    expect(window.open('HTTPS://lichess.org/analysis')).toBeNull();
    await vi.waitFor(() =>
      expect(invoked).toEqual([['plugin:opener|open_url', { url: 'HTTPS://lichess.org/analysis' }]]),
    );
    window.open('/settings?section=conn');
    window.open('//elsewhere.org/x');
    window.open('mailto:coach@example.org');
    expect(opened).toEqual(['/settings?section=conn', '//elsewhere.org/x', 'mailto:coach@example.org']);
    expect(navigate.mock.calls).toEqual([['/settings?section=conn']]);
  });
});

describe('links that work outside the page', () => {
  const host = {
    core: { invoke: async () => null },
    event: { listen: async () => () => {} },
  };
  it.each<[string, boolean, string | null, string | null, boolean]>([
    ['a browser: its own address', false, null, `${window.location.origin}/collections/7`, true],
    [
      'a browser, synchronised too: still its own',
      false,
      '/collections/90',
      `${window.location.origin}/collections/7`,
      true,
    ],
    [
      'the window, synchronised: the cloud address',
      true,
      '/collections/90',
      'http://cloud.example/collections/90',
      false,
    ],
    ['the window, only here: none', true, null, null, false],
  ])('%s', (_, inWindow, cloudPath, link, newTab) => {
    if (inWindow) (window as { __VESKLAR__?: unknown }).__VESKLAR__ = host;
    localStorage.setItem('serverUrl', 'http://cloud.example');
    expect(shareableLink('/collections/7', cloudPath)).toBe(link);
    expect(canOpenInNewTab()).toBe(newTab);
    localStorage.removeItem('serverUrl');
  });
});

describe('the way back to a training screen', () => {
  it.each([
    ['/training', '/training'],
    ['/training/tactics/7?test=1', '/training/tactics/7?test=1'],
    ['/training?x=1', '/training?x=1'],
    ['/trainingx', null],
    ['/training-evil', null],
    ['//evil.example/training', null],
    ['/training/..\\evil', null],
    ['https://evil.example/training', null],
    ['/collections/7', null],
    ['', null],
    [null, null],
  ])('%j gives %j', (raw, path) => {
    expect(trainingReturn(raw)).toBe(path);
  });
});
