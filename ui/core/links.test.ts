// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installWindowOpenRule, setInAppNavigator } from './links';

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
