// @vitest-environment jsdom
// A file the system opened with the app is imported at once, with no form to tick: its progress dialog
// shows the remembered "Check against repertoire" choice, and changing it there keeps it for the next
// file and every other import entry. Other imports chose before sending and do not repeat it.
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CHECK_REPERTOIRE_KEY, checkRepertoireChosen } from './checkRepertoire';
import { ImportDialogsHost } from './ImportDialogs';
import { closeImportDialog, showImportProgress } from './importFlow';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;

beforeEach(async () => {
  localStorage.clear();
  localStorage.setItem('token', 'session-token');
  const running = { status: 'running', imported: 3, duplicates: 0, errors: 0, fileName: 'club.pgn' };
  vi.stubGlobal('fetch', async () => new Response(JSON.stringify(running), { status: 200 }));
  const host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  await act(async () =>
    root!.render(
      <QueryClientProvider client={client}>
        <MemoryRouter>
          <ImportDialogsHost />
        </MemoryRouter>
      </QueryClientProvider>,
    ),
  );
});

afterEach(() => {
  act(() => closeImportDialog());
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
  vi.unstubAllGlobals();
});

const tick = () =>
  document.querySelector<HTMLInputElement>('[data-testid=import-progress] [data-testid=check-repertoire]');

describe("an opened file's import progress", () => {
  it.each([
    ['on', '1', true],
    ['off', '0', false],
    ['never chosen', null, false],
  ])('shows the remembered choice (%s)', async (_name, stored, checked) => {
    if (stored !== null) localStorage.setItem(CHECK_REPERTOIRE_KEY, stored);
    await act(async () => showImportProgress('41', '7', '', { openedFile: true }));
    expect(tick()).not.toBeNull();
    expect(tick()!.checked).toBe(checked);
  });

  it('keeps a change for the next import', async () => {
    localStorage.setItem(CHECK_REPERTOIRE_KEY, '1');
    await act(async () => showImportProgress('41', '7', '', { openedFile: true }));
    await act(async () => tick()!.click());
    expect(tick()!.checked).toBe(false);
    expect(checkRepertoireChosen()).toBe(false);
  });

  it('is not repeated for an import whose form already asked', async () => {
    await act(async () => showImportProgress('42', '7', 'club.pgn'));
    expect(document.querySelector('[data-testid=import-progress]')).not.toBeNull();
    expect(tick()).toBeNull();
  });
});
