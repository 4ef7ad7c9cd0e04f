// @vitest-environment jsdom
// The dialog shown when the session ends: a suspended account is told so and can only sign out; a
// failed renewal tells a wrong password from a missing connection.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AuthProvider } from '../core/AuthProvider';
import { t } from '../core/i18n';
import { checkStoredToken } from '../core/session';
import { SessionExpiredDialog } from './SessionExpiredDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

type Answer = () => Response;
let answers: Answer[];
const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });
const me = { id: 7, username: 'sofia', email: 'sofia@example.com' };

let root: Root | null = null;
let host: HTMLElement;

beforeEach(async () => {
  answers = [];
  localStorage.clear();
  localStorage.setItem('token', 'session-token');
  vi.stubGlobal('fetch', async () => {
    const answer = answers.shift();
    if (!answer) throw new TypeError('Failed to fetch');
    return answer();
  });
  answers.push(
    () => json(200, me),
    () => json(200, me),
  );
  await checkStoredToken();
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  await act(async () =>
    root!.render(
      <MemoryRouter>
        <AuthProvider>
          <SessionExpiredDialog />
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

const sessionEnded = (detail: object) =>
  act(() => {
    window.dispatchEvent(new CustomEvent('vk:session-expired', { detail }));
  });
const buttons = () => [...host.querySelectorAll('button')].map((b) => b.textContent);

async function renewWith(answer: Answer | null) {
  const input = host.querySelector<HTMLInputElement>('input[type=password]')!;
  await act(async () => {
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    set.call(input, 'typed password');
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  // Only the renewal's own answer is waiting (none: the connection is down).
  answers = answer ? [answer] : [];
  await act(async () => {
    host.querySelector<HTMLButtonElement>('[data-testid=session-renew]')!.click();
  });
}

describe('session dialog', () => {
  it('tells a suspended account so, with only Sign out', () => {
    sessionEnded({ reason: 'suspended' });
    expect(host.textContent).toContain(t('session.suspendedText'));
    expect(host.querySelector('input')).toBeNull();
    expect(buttons()).toEqual([t('session.logout')]);
  });

  it.each([
    {
      name: 'a wrong password',
      answer: () => json(401, { code: 'invalid_credentials' }),
      text: 'session.wrong',
    },
    { name: 'no connection', answer: null, text: 'login.connectionError' },
    {
      name: 'a server failing',
      answer: () => json(502, { code: 'cloud_unreachable' }),
      text: 'login.connectionError',
    },
  ])('says what went wrong with $name', async ({ answer, text }) => {
    sessionEnded({});
    await renewWith(answer);
    expect(host.querySelector('[data-testid=dialog-error]')?.textContent).toBe(t(text));
  });

  it('turns into the suspension notice when the renewal finds the account suspended', async () => {
    sessionEnded({});
    await renewWith(() => json(403, { code: 'account_suspended', error: 'suspended' }));
    expect(host.textContent).toContain(t('session.suspendedText'));
    expect(buttons()).toEqual([t('session.logout')]);
  });
});
