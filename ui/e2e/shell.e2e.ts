import { expect, test } from '@playwright/test';
import { resolve } from 'node:path';
import { startServer, uiRoot, type RunningServer } from './servers';

let server: RunningServer;

test.beforeAll(async () => {
  server = await startServer(['--api-port', '0', '--serve-ui', resolve(uiRoot, 'dist')]);
});
test.afterAll(async () => {
  await server?.stop();
});

test('the built interface loads, with its chess core, from a reload on any route', async ({ page }) => {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  await page.goto(`${server.baseUrl}/collections/42`);
  await expect(page).toHaveTitle('Vesklar');
  await expect(page.getByTestId('app-shell')).toBeVisible();
  // A game's address loads the chess core at start; a core that fails to load says so.
  const core = page.waitForResponse((r) => /\/vesklar-chess-[^/]*\.wasm$/.test(r.url()));
  await page.goto(`${server.baseUrl}/games/42`);
  expect((await core).status()).toBe(200);
  await expect(page.getByTestId('app-shell')).toBeVisible();
  await page.waitForLoadState('networkidle');
  expect(errors).toEqual([]);
});
