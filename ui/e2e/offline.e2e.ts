// A player keeps a collection in the browser and works on it without a connection: the interface
// opens again after a reload, moves made offline are counted in the bar and reach the server once
// the connection is back, in order and under the server's ids; a change to a game deleted meanwhile
// elsewhere is kept for the player's choice and saved as a new game; changes waiting while the session
// ended are sent once the player signs in again.
import { expect, test, type Page } from '@playwright/test';
import { apiCall, signUpPastWelcome } from './http';
import { keepOffline, play } from './offlinePage';
import { startCloudServer, type RunningServer } from './servers';

const PGN = `[Event "Club"]
[White "Roca"]
[Black "Soler"]
[Result "*"]

1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 *`;

let server: RunningServer;
let token = '';
let collectionId = '';
let gameId = '';

interface Node {
  id: string;
  parentId: string | null;
  moveSan: string;
}
const api = <T>(path: string, init: { method?: string; body?: unknown } = {}) =>
  apiCall<T>(server.baseUrl, path, { ...init, token });
const sans = async (id: string) => (await api<Node[]>(`/games/${id}/moves`)).map((n) => n.moveSan);

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  server = await startCloudServer();
  token = await signUpPastWelcome(server.baseUrl, {
    name: 'Dani Roca',
    email: 'dani@example.org',
    password: 'cavall-f3-g5-2026',
  });
  ({ id: collectionId } = await api<{ id: string }>('/collections', {
    method: 'POST',
    body: { name: 'Club' },
  }));
  for (const event of ['Club', 'Open'])
    await api(`/collections/${collectionId}/import-one`, {
      method: 'POST',
      body: { pgn: PGN.replace('Club', event) },
    });
  const list = await api<{ games: { id: string; event: string }[] }>(`/collections/${collectionId}/games`);
  gameId = String(list.games.find((g) => g.event === 'Club')!.id);
});
test.afterAll(async () => {
  await server?.stop();
});

const keep = (page: Page) => keepOffline(page, server.baseUrl, token, 'Club');

test('offline after a reload: moves counted in the bar reach the server once back online', async ({
  page,
  context,
}) => {
  await keep(page);
  await context.setOffline(true);
  await page.goto(`${server.baseUrl}/games/${gameId}`);
  const banner = page.getByTestId('offline-banner');
  await expect(banner).toContainText('No connection.');
  await expect(banner).toContainText('You can open and train the collection you keep offline.');
  await expect(page.getByTestId('notation')).toContainText('a6');

  await page.getByTestId('move').filter({ hasText: 'a6' }).first().click();
  await play(page, 'b5', 'a4', 'Ba4');
  await play(page, 'g8', 'f6', 'Nf6');
  await expect(page.getByTestId('offline-pending')).toContainText(
    "2 changes will be sent when you're back online.",
  );
  expect(await sans(gameId)).toEqual(['e4', 'e5', 'Nf3', 'Nc6', 'Bb5', 'a6']);

  await context.setOffline(false);
  await expect(banner).toBeHidden();
  await expect.poll(() => sans(gameId)).toEqual(['e4', 'e5', 'Nf3', 'Nc6', 'Bb5', 'a6', 'Ba4', 'Nf6']);
  // The page now stands on the server's node: a further move goes to the server directly.
  await page.getByTestId('move-input').fill('O-O');
  await page.getByTestId('move-input').press('Enter');
  await expect.poll(() => sans(gameId)).toContain('O-O');
  const moves = await api<Node[]>(`/games/${gameId}/moves`);
  expect(moves.every((n) => /^\d+$/.test(n.id))).toBe(true);
});

test('a change to a game deleted elsewhere is kept and saved as a new game', async ({ page, context }) => {
  await keep(page);
  await page.goto(`${server.baseUrl}/games/${gameId}`);
  await expect(page.getByTestId('notation')).toContainText('O-O');
  await context.setOffline(true);
  await page.getByTestId('move').filter({ hasText: 'O-O' }).first().click();
  await page.getByTestId('move-input').fill('Be7');
  await page.getByTestId('move-input').press('Enter');
  await expect(page.getByTestId('offline-pending')).toContainText('1 change will be sent');

  // Meanwhile the game goes to the recycle bin from another device.
  await api(`/games/${gameId}`, { method: 'DELETE' });
  await context.setOffline(false);
  const notApplied = page.getByTestId('offline-not-applied');
  await expect(notApplied).toContainText('1 change was not applied');
  await notApplied.click();
  const dialog = page.getByTestId('not-applied-dialog');
  await expect(dialog).toContainText('Roca – Soler');
  await expect(page.getByTestId('not-applied-restore')).toBeVisible();
  await page.getByTestId('not-applied-save').click();
  await expect(page.getByText('Your version was saved as a new game')).toBeVisible();
  await expect(notApplied).toBeHidden();

  const list = await api<{ games: { id: string }[] }>(`/collections/${collectionId}/games`);
  const saved = list.games.map((g) => String(g.id)).filter((id) => id !== gameId);
  const trees = await Promise.all(saved.map(sans));
  expect(trees).toContainEqual(['e4', 'e5', 'Nf3', 'Nc6', 'Bb5', 'a6', 'Ba4', 'Nf6', 'O-O', 'Be7']);
  // The deleted game itself is as the server kept it.
  expect(await sans(gameId)).not.toContain('Be7');
});

test('a session ended while changes wait: they are sent once the player signs in again', async ({
  page,
  context,
}) => {
  // Back from the recycle bin, where the previous journey left it.
  await api(`/games/${gameId}/restore`, { method: 'POST' });
  await keep(page);
  await page.goto(`${server.baseUrl}/games/${gameId}`);
  await expect(page.getByTestId('notation')).toContainText('O-O');
  await context.setOffline(true);
  await page.getByTestId('move').filter({ hasText: 'O-O' }).first().click();
  await page.getByTestId('move-input').fill('Bc5');
  await page.getByTestId('move-input').press('Enter');
  await expect(page.getByTestId('offline-pending')).toContainText('1 change will be sent');

  // Elsewhere the password changes, which ends this browser's session.
  const { token: other } = await apiCall<{ token: string }>(server.baseUrl, '/auth/login', {
    method: 'POST',
    body: { login: 'dani@example.org', username: 'dani@example.org', password: 'cavall-f3-g5-2026' },
  });
  await apiCall(server.baseUrl, '/auth/password', {
    method: 'POST',
    token: other,
    body: { password: 'torre-a1-a8-2027', currentPassword: 'cavall-f3-g5-2026' },
  });
  ({ token } = await apiCall<{ token: string }>(server.baseUrl, '/auth/login', {
    method: 'POST',
    body: { login: 'dani@example.org', username: 'dani@example.org', password: 'torre-a1-a8-2027' },
  }));

  await context.setOffline(false);
  const dialog = page.getByTestId('session-dialog');
  await expect(dialog).toBeVisible();
  expect(await sans(gameId)).not.toContain('Bc5');
  await dialog.locator('input[type=password]').fill('torre-a1-a8-2027');
  await dialog.getByTestId('session-renew').click();
  await expect(dialog).toBeHidden();
  await expect.poll(() => sans(gameId)).toContain('Bc5');
  expect((await sans(gameId)).filter((san) => san === 'Bc5')).toHaveLength(1);
});
