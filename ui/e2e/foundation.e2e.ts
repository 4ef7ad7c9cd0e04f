// A new user's first session in a plain browser against real servers: sign-up at the cloud, the
// shell's sections, preferences that survive a reload, Arabic, sign-out and another user, the
// session-ended dialog, and signing in on a local server with the cloud account.
import { expect, test, type Page } from '@playwright/test';
import { apiCall } from './http';
import { startCloudServer, startLocalServer, type RunningServer } from './servers';

let cloud: RunningServer;
let local: RunningServer | undefined;

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  cloud = await startCloudServer();
});
test.afterAll(async () => {
  await local?.stop();
  await cloud?.stop();
});

const alice = { name: 'Alice Vidal', email: 'alice@example.org', password: 'peó-d4-e4-2026' };
const bruno = { name: 'Bruno Sala', email: 'bruno@example.org', password: 'torre-a-f1-99' };

const api = <T>(path: string, init: { method?: string; body?: unknown; token?: string } = {}): Promise<T> =>
  apiCall<T>(cloud.baseUrl, path, init);

async function signIn(page: Page, base: string, who: { email: string; password: string }) {
  await page.goto(`${base}/login`);
  await page.locator('input[name=login]').fill(who.email);
  await page.locator('input[name=password]').fill(who.password);
  await page.locator('form button[type=submit]').click();
}

// The welcome assistant can be skipped from any of its steps.
async function skipWelcome(page: Page) {
  await expect(page.getByTestId('onboarding')).toBeVisible();
  await page.getByTestId('onboarding-skip').click();
  await expect(page.getByTestId('collections-home')).toBeVisible();
}

async function signInPastWelcome(page: Page, base: string, who: { email: string; password: string }) {
  await signIn(page, base, who);
  await expect(page.getByTestId('onboarding').or(page.getByTestId('collections-home'))).toBeVisible({
    timeout: 20_000,
  });
  if (await page.getByTestId('onboarding').isVisible()) await skipWelcome(page);
}

test('a new user signs up, moves through the sections and keeps preferences', async ({ page }) => {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  const unansweredCoaching: string[] = [];
  page.on(
    'response',
    (r) =>
      /\/api\/(coaching|assignments|groups)\//.test(r.url()) &&
      r.status() === 404 &&
      unansweredCoaching.push(r.url()),
  );
  await page.goto(`${cloud.baseUrl}/`);
  await expect(page).toHaveURL(/\/login$/);

  await page.goto(`${cloud.baseUrl}/register`);
  await page.locator('input[name=name]').fill(alice.name);
  await page.locator('input[name=email]').fill(alice.email);
  await page.locator('input[name=password]').fill('short');
  await page.locator('input[name=accept]').check();
  await page.locator('form button[type=submit]').click();
  await expect(page.getByTestId('error-password')).toBeVisible();
  await page.locator('input[name=password]').fill(alice.password);
  await page.locator('form button[type=submit]').click();
  await skipWelcome(page);
  await expect(page.getByTestId('current-user')).toHaveText(alice.name);

  // Only built screens are offered: the sections of later work are not in the bar, and their typed
  // addresses show an honest page, never "Page not found". The window title follows the page.
  await expect(page.getByTestId('nav-collections')).toBeVisible();
  // Training offers its dashboard, the repertoire tasks and play against the engine.
  await page.getByTestId('nav-training').click();
  await expect(page.getByRole('link', { name: 'Play vs engine' })).toBeVisible();
  await expect(page.getByRole('link', { name: 'Training dashboard' })).toBeVisible();
  await expect(page.getByRole('link', { name: 'Repertoire tasks' })).toBeVisible();
  await page.keyboard.press('Escape');
  // Competition offers the analysis board and the opponent preparation; collections the players.
  await page.getByTestId('nav-competition').click();
  await expect(page.getByRole('link', { name: 'Analysis board' })).toBeVisible();
  await expect(page.getByRole('link', { name: 'Opponent prep' })).toBeVisible();
  await page.keyboard.press('Escape');
  await page.getByTestId('nav-collections').click();
  await expect(page.getByRole('link', { name: 'Players', exact: true })).toBeVisible();
  await page.keyboard.press('Escape');
  // The one screen still to come answers its typed address honestly.
  await page.goto(`${cloud.baseUrl}/moderation`);
  await expect(page.getByTestId('not-available')).toContainText('not available yet');
  await expect(page).toHaveTitle('Report a problem — Vesklar');
  // Followed players is built: a new user meets its empty page.
  await page.goto(`${cloud.baseUrl}/directe`);
  await expect(page.getByRole('heading', { name: 'You are not following any player yet' })).toBeVisible();
  await expect(page).toHaveTitle('Followed players — Vesklar');
  // The coaching routes the bar asks for (has the user a coach?) are all answered.
  expect(unansweredCoaching).toEqual([]);

  // A preference change reaches the server and survives a reload.
  await page.getByTestId('nav-app').click();
  await page.getByRole('link', { name: 'Settings…' }).click();
  await expect(page).toHaveTitle('Settings — Vesklar');
  await page.getByTestId('pref-boardTheme').selectOption('wood');
  const token = await page.evaluate(() => localStorage.getItem('token'));
  await expect
    .poll(async () => (await api<{ boardTheme?: string }>('/auth/preferences', { token: token! })).boardTheme)
    .toBe('wood');
  await page.reload();
  await expect(page.getByTestId('pref-boardTheme')).toHaveValue('wood');

  // Arabic turns the page right-to-left; the choice is a preference too.
  await page.getByTestId('pref-language').selectOption('ar');
  await expect(page.locator('html')).toHaveAttribute('dir', 'rtl');
  await expect(page.locator('html')).toHaveAttribute('lang', 'ar');
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('الإعدادات');
  await page.reload();
  await expect(page.locator('html')).toHaveAttribute('dir', 'rtl');
  await page.getByTestId('pref-language').selectOption('en');
  await expect(page.locator('html')).toHaveAttribute('dir', 'ltr');
  expect(errors).toEqual([]);
});

test('signing out and in as another user leaves nothing of the first', async ({ page }) => {
  await api('/auth/register', { method: 'POST', body: { ...bruno, website: '', lang: 'en' } });
  await signInPastWelcome(page, cloud.baseUrl, alice);
  await page.getByTestId('nav-app').click();
  await page.getByRole('link', { name: 'Settings…' }).click();
  await expect(page.getByTestId('pref-boardTheme')).toHaveValue('wood');
  await page.evaluate(() => {
    localStorage.setItem('vkRecentGames', '[{"id":"1","name":"Alice - Bob"}]');
    sessionStorage.setItem('draft', 'x');
  });

  await page.getByTestId('nav-app').click();
  await page.getByTestId('logout').click();
  await expect(page).toHaveURL(/\/login$/);
  const left = await page.evaluate(() => ({
    token: localStorage.getItem('token'),
    prefs: localStorage.getItem('ee_prefs'),
    recent: localStorage.getItem('vkRecentGames'),
    session: sessionStorage.length,
  }));
  expect(left).toEqual({ token: null, prefs: null, recent: null, session: 0 });

  await signInPastWelcome(page, cloud.baseUrl, bruno);
  await expect(page.getByTestId('current-user')).toHaveText(bruno.name);
  await page.getByTestId('nav-app').click();
  await page.getByRole('link', { name: 'Settings…' }).click();
  await expect(page.getByTestId('pref-boardTheme')).toHaveValue('classic');
});

test('a revoked session opens the dialog, and signing in again keeps the screen', async ({ page }) => {
  await signInPastWelcome(page, cloud.baseUrl, bruno);
  await page.getByTestId('nav-app').click();
  await page.getByRole('link', { name: 'Settings…' }).click();
  await expect(page.getByTestId('pref-pieceSet')).toBeVisible();

  // Changing the password elsewhere ends every other session.
  const other = await api<{ token: string }>('/auth/login', {
    method: 'POST',
    body: { login: bruno.email, username: bruno.email, password: bruno.password },
  });
  const newPassword = 'alfil-c4-2027';
  await api('/auth/password', {
    method: 'POST',
    token: other.token,
    body: { password: newPassword, currentPassword: bruno.password },
  });

  await page.getByTestId('pref-pieceSet').selectOption('merida');
  const dialog = page.getByTestId('session-dialog');
  await expect(dialog).toBeVisible();
  await expect(dialog).toContainText('Your session has expired');
  await dialog.locator('input[type=password]').fill('wrong-password');
  await dialog.getByTestId('session-renew').click();
  await expect(dialog).toContainText('The password is not correct.');
  await dialog.locator('input[type=password]').fill(newPassword);
  await dialog.getByTestId('session-renew').click();
  await expect(dialog).toBeHidden();
  await expect(page).toHaveURL(/\/settings$/);
  await expect(page.getByTestId('pref-pieceSet')).toHaveValue('merida');
  bruno.password = newPassword;
});

test('the cloud account signs in on a local server', async ({ page }) => {
  test.setTimeout(150_000);
  local = await startLocalServer(cloud.baseUrl);
  await signInPastWelcome(page, local.baseUrl, alice);
  await expect(page.getByTestId('current-user')).toHaveText(alice.name);
  await page.getByTestId('nav-app').click();
  await page.getByRole('link', { name: 'Settings…' }).click();
  await page.getByTestId('settings-tab-conn').click();
  await expect(page.getByTestId('connection-fact')).toContainText(local.baseUrl.replace('http://', ''));
});
