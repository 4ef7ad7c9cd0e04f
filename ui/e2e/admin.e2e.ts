// An administrator named on the cloud's command line runs it from /admin in a plain browser: a
// permission granted there opens the engine sharing in the user's engine settings, and a user
// suspended there meets the suspension notice with only Sign out.
import { expect, test, type Browser, type Page } from '@playwright/test';
import { signUpPastWelcome } from './http';
import { startCloudServer, type RunningServer } from './servers';

const boss = { name: 'Berta Admin', email: 'berta.admin@example.org', password: 'torre-a1-h8-2026' };
const pia = { name: 'Pia Player', email: 'pia@example.org', password: 'peo-e4-e5-2026' };

let server: RunningServer;
const tokens = { boss: '', pia: '' };

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  server = await startCloudServer({ extraArgs: ['--system-admin', boss.email] });
  tokens.boss = await signUpPastWelcome(server.baseUrl, boss);
  tokens.pia = await signUpPastWelcome(server.baseUrl, pia);
});
test.afterAll(async () => {
  await server?.stop();
});

async function signedIn(browser: Browser, token: string, path: string): Promise<Page> {
  const page = await (await browser.newContext()).newPage();
  await page.addInitScript((t) => localStorage.setItem('token', t), token);
  await page.goto(`${server.baseUrl}${path}`);
  return page;
}

async function piaOnTheUsersTab(browser: Browser): Promise<Page> {
  const admin = await signedIn(browser, tokens.boss, '/admin?tab=users');
  await admin.getByTestId('admin-search').fill('pia');
  await expect(admin.getByTestId('admin-user-pia')).toBeVisible();
  return admin;
}

test('only an administrator finds the administration', async ({ browser }) => {
  const player = await signedIn(browser, tokens.pia, '/admin');
  await expect(player.getByTestId('not-available')).toBeVisible();
  await expect(player.getByTestId('admin-page')).toHaveCount(0);

  const admin = await signedIn(browser, tokens.boss, '/admin');
  await expect(admin.getByTestId('figure-users')).toHaveText('2');
  await expect(admin.getByTestId('figure-admins')).toHaveText('1');
});

test('a permission granted on /admin appears in the engine settings', async ({ browser }) => {
  const player = await signedIn(browser, tokens.pia, '/settings?section=engine');
  await expect(player.getByTestId('engine-sharing')).toHaveCount(0);

  const admin = await piaOnTheUsersTab(browser);
  const share = admin.getByTestId('admin-user-pia').getByTestId('permission-shareEngine');
  await expect(share).not.toBeChecked();
  await share.click();
  await expect(share).toBeChecked();

  // The account hears of the change and reads what it opens again, without a reload.
  await expect(player.getByTestId('engine-sharing')).toBeVisible({ timeout: 20_000 });
  await admin.getByTestId('admin-tab-history').click();
  await expect(admin.getByTestId('admin-history')).toContainText('Permission Share engines: no → yes');
});

test('a user suspended on /admin sees the suspended session notice', async ({ browser }) => {
  const player = await signedIn(browser, tokens.pia, '/');
  await expect(player.getByTestId('session-dialog')).toHaveCount(0);

  const admin = await piaOnTheUsersTab(browser);
  await admin.getByTestId('admin-user-pia').getByTestId('admin-suspend').click();
  await expect(admin.getByTestId('admin-user-pia')).toContainText('suspended');

  const dialog = player.getByTestId('session-dialog');
  await expect(dialog).toBeVisible({ timeout: 20_000 });
  await expect(dialog).toContainText(
    'This account is suspended. If you think this is a mistake, contact us.',
  );
  await expect(dialog.getByRole('button')).toHaveText(['Sign out']);
  await dialog.getByRole('button', { name: 'Sign out' }).click();
  await expect(player).toHaveURL(/\/login$/);
});
