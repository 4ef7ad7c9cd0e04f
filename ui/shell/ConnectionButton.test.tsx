// @vitest-environment jsdom
// The connection button as drawn, while the first cloud probe runs and after it answers.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { probeCloud } from '../core/connection';
import { setLanguage } from '../core/i18n';
import { ConnectionButton } from './ConnectionButton';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function draw() {
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  act(() =>
    root.render(
      <MemoryRouter>
        <ConnectionButton />
      </MemoryRouter>,
    ),
  );
  return { button: () => host.querySelector('[data-testid="connection-button"]')!, root };
}

describe('connection button', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('says nothing about the cloud until the first probe answers, then says what it found', async () => {
    setLanguage('en');
    let answer: (r: Response) => void = () => {};
    vi.stubGlobal('fetch', () => new Promise<Response>((resolve) => (answer = resolve)));
    const { button, root } = draw();
    const probe = probeCloud(true);
    expect(button().textContent).toBe('Cloud…');
    expect(button().className).toContain('vk-faint');
    expect(button().getAttribute('title')).not.toContain('No connection');

    await act(async () => {
      answer(new Response('{}', { status: 503 }));
      await probe;
    });
    expect(button().textContent).toBe('No cloud');
    expect(button().className).not.toContain('vk-faint');
    act(() => root.unmount());
  });
});
