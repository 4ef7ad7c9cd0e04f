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
  await page.goto(`${server.baseUrl}/collections/42`);
  await expect(page).toHaveTitle('Vesklar');
  await expect(page.getByTestId('app-shell')).toBeVisible();
  expect(errors).toEqual([]);
});
