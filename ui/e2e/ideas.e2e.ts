// Ideas and the packs catalogue: a move of a game examined as an idea from its move menu through to
// the report, a path that does not play refused, and a pack and a starter repertoire added.
import { expect, test, type Page } from '@playwright/test';
import { apiCall, signUpPastWelcome } from './http';
import { startCloudServer, type RunningServer } from './servers';

const player = { name: 'Ignasi Idees', email: 'ignasi@example.org', password: 'cavall-f3-g5-2026' };
const pgn =
  '[Event "Club"]\n[White "Idees, Ignasi"]\n[Black "Roca, Pau"]\n[Result "*"]\n\n1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 *';

let server: RunningServer;
let token = '';
let gameId = '';

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  server = await startCloudServer();
  token = await signUpPastWelcome(server.baseUrl, player);
  const { id } = await apiCall<{ id: string }>(server.baseUrl, '/collections', {
    method: 'POST',
    body: { name: 'My games' },
    token,
  });
  await apiCall(server.baseUrl, `/collections/${id}/import-one`, { method: 'POST', body: { pgn }, token });
  const list = await apiCall<{ games: { id: string }[] }>(server.baseUrl, `/collections/${id}/games`, {
    token,
  });
  gameId = String(list.games[0]!.id);
});
test.afterAll(async () => {
  await server?.stop();
});

async function signedIn(page: Page) {
  await page.addInitScript((t) => localStorage.setItem('token', t), token);
}

test('a move of a game examined as an idea, from the move menu to its report', async ({ page }) => {
  test.setTimeout(120_000);
  await signedIn(page);
  await page.goto(`${server.baseUrl}/games/${gameId}`);
  await expect(page.getByTestId('notation')).toContainText('Bb5');
  await page
    .getByTestId('move')
    .filter({ hasText: /^2\. ?Nf3/ })
    .first()
    .click({ button: 'right' });
  await page.getByTestId('menu-idea').click();
  await expect(page).toHaveURL(/\/ideas\?moves=e2e4%2Ce7e5%2Cg1f3$/);
  await expect(page.getByTestId('idea-move')).toHaveText('Nf3');
  await page.getByTestId('idea-form').locator('input[type="number"]').fill('16');
  await page.getByTestId('idea-examine').click();
  const report = page.getByTestId('idea-report');
  await expect(report).toHaveAttribute('data-status', 'done', { timeout: 90_000 });
  await expect(page.getByTestId('idea-verdict')).toContainText('Nf3');
  await expect(page.getByTestId('ideas-list').getByTestId('idea-row')).toHaveCount(1);
});

test('a path that does not play from its position is refused, not cut', async ({ page }) => {
  await signedIn(page);
  // The first moves missing: from the start, 1... e5 is no move of White's.
  await page.goto(`${server.baseUrl}/ideas?moves=e7e5,g1f3`);
  await expect(page.getByTestId('idea-form-error')).toContainText('e7e5');
  await expect(page.getByTestId('idea-examine')).toHaveCount(0);
});

test('a pack and a starter repertoire added from the catalogue', async ({ page }) => {
  await signedIn(page);
  await page.goto(`${server.baseUrl}/packs`);
  for (const id of ['pack-endgames', 'starter-white-beginner-london']) {
    const item = page.getByTestId(id);
    await expect(item).toHaveAttribute('data-added', 'no');
    await item.getByRole('button').click();
    await expect(item).toHaveAttribute('data-added', 'yes');
  }
  const collections = await apiCall<{ name: string }[]>(server.baseUrl, '/collections', { token });
  expect(collections.map((c) => c.name)).toEqual(expect.arrayContaining(['White: the London System']));
  await page.getByTestId('starter-white-beginner-london').getByRole('button').click();
  await expect(page).toHaveURL(/\/collections\/\d+$/);
});
