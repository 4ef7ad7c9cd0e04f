// @vitest-environment jsdom
// The offline copy's questions in the shell: signing out keeps the kept collections unless the user
// says otherwise, and changes not yet sent go only once the user has seen them named; records that
// could not be read are shown in the bar, listed and removed.
import 'fake-indexeddb/auto';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { AuthProvider } from '../core/AuthProvider';
import { loadChessCoreForTests } from '../core/chess/testing';
import { t } from '../core/i18n';
import { openKv } from '../core/offline/db';
import { keys } from '../core/offline/keys';
import { forgetUnreadable } from '../core/offline/records';
import { offlineStatus, offlineAnswer, refreshStatus } from '../core/offline/store';
import { freshDatabase, keepCollection, line, signIn, UID } from '../core/offline/testing';
import { markNetworkFailed, resetConnectionState } from '../core/connection';
import { OfflineBanner } from './OfflineBanner';
import { SignOutDialog } from './SignOutDialog';
import { useSignOut } from './useSignOut';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLElement;

function SignOutButton() {
  const signOut = useSignOut();
  return (
    <button type="button" data-testid="sign-out" onClick={signOut}>
      out
    </button>
  );
}

beforeAll(loadChessCoreForTests);
beforeEach(async () => {
  localStorage.clear();
  resetConnectionState();
  vi.stubGlobal('fetch', async () => {
    throw new TypeError('Failed to fetch');
  });
  signIn();
  await freshDatabase();
  forgetUnreadable();
  await keepCollection('10', 'Openings', [
    { detail: { id: '100', databaseId: '10', white: 'Tal', black: 'Botvinnik' }, moves: line('e4 e5') },
  ]);
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  await act(async () =>
    root!.render(
      <MemoryRouter>
        <AuthProvider>
          <SignOutButton />
          <SignOutDialog />
          <OfflineBanner />
        </AuthProvider>
      </MemoryRouter>,
    ),
  );
});

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
  vi.unstubAllGlobals();
});

const byTestId = (id: string) => host.querySelector<HTMLElement>(`[data-testid=${id}]`);
const click = (id: string) => act(async () => byTestId(id)!.click());
const kept = async () => {
  const db = (await openKv())!;
  return {
    index: ((await db.get('kv', keys.index(UID))) ?? []).length,
    games: (await db.getAllKeys('kv')).filter((k) => String(k).startsWith(`r|${UID}|/games/`)).length,
    queued: (await db.getAllKeys('kv')).filter((k) => String(k).startsWith(keys.queuePrefix(UID))).length,
  };
};

async function queueAMove() {
  markNetworkFailed();
  await offlineAnswer('/games/100/nodes', 'POST', JSON.stringify({ parentId: '2', from: 'g1', to: 'f3' }));
  resetConnectionState();
  await act(async () => refreshStatus());
}

describe('signing out of a browser that keeps collections', () => {
  it.each([
    // queued change?, untick "leave my collections"?, warning shown, what stays in this browser
    [false, false, false, { index: 1, games: 2, queued: 0 }],
    [true, false, false, { index: 1, games: 2, queued: 1 }],
    [false, true, false, { index: 0, games: 0, queued: 0 }],
    [true, true, true, { index: 0, games: 0, queued: 0 }],
  ])('with a change waiting %s, removing %s: warned %s, leaves %j', async (queued, remove, warned, left) => {
    if (queued) await queueAMove();
    await click('sign-out');
    expect(byTestId('sign-out-dialog')).not.toBeNull();
    expect(localStorage.getItem('token')).not.toBeNull();
    if (remove) await click('sign-out-keep');
    const warning = t('offline.signOutPending', { count: 1 });
    expect(host.textContent?.includes(warning)).toBe(warned);
    expect(byTestId('sign-out-confirm')!.className.includes('vk-danger')).toBe(warned);
    await click('sign-out-confirm');
    await vi.waitFor(() => expect(byTestId('sign-out-dialog')).toBeNull());
    expect(localStorage.getItem('token')).toBeNull();
    expect(await kept()).toEqual(left);
  });

  it('changes nothing when the question is closed', async () => {
    await queueAMove();
    await click('sign-out');
    await click('sign-out-keep');
    const cancel = [...host.querySelectorAll('button')].find((b) => b.textContent === t('common.cancel'))!;
    await act(async () => cancel.click());
    expect(byTestId('sign-out-dialog')).toBeNull();
    expect(localStorage.getItem('token')).not.toBeNull();
    expect(await kept()).toEqual({ index: 1, games: 2, queued: 1 });
    expect(offlineStatus().pending).toBe(1);
  });
});

describe('records that could not be read', () => {
  it('are counted in the bar, listed by what they held, and removed', async () => {
    const db = (await openKv())!;
    await db.put('kv', 'not a tree', keys.answer(UID, '/games/100/moves'));
    await db.put('kv', { method: 'POST' }, keys.queue(UID, 12));
    expect(byTestId('offline-banner')).toBeNull();
    markNetworkFailed();
    await act(async () => {
      await offlineAnswer('/games/100/moves', 'GET');
      await refreshStatus();
    });
    expect(byTestId('offline-unreadable')!.textContent).toBe(t('offline.unreadable', { count: 2 }));
    await click('offline-unreadable');
    const listed = [...host.querySelectorAll('[data-testid=unreadable-record]')].map((li) => li.textContent);
    expect(listed).toEqual([
      t('offline.unreadableMoves', { name: '100' }),
      t('offline.unreadableQueued', { name: '12' }),
    ]);
    // A change that cannot be sent goes with them: the button says so by its colour.
    expect(byTestId('unreadable-remove')!.className).toContain('vk-danger');
    await click('unreadable-remove');
    await vi.waitFor(() => expect(byTestId('unreadable-dialog')).toBeNull());
    expect(byTestId('offline-unreadable')).toBeNull();
    expect(await db.get('kv', keys.answer(UID, '/games/100/moves'))).toBeUndefined();
    expect(await db.get('kv', keys.queue(UID, 12))).toBeUndefined();
    expect(await db.get('kv', keys.answer(UID, '/games/100'))).toMatchObject({ white: 'Tal' });
  });
});
