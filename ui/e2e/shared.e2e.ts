// A game shared by link opened in a browser that never signed in: the players and the moves, the
// board at the move it was shared at, walking through it by click and by key; once the owner stops
// sharing, the same link says so.
import { expect, test } from '@playwright/test';
import { apiCall, signUpPastWelcome } from './http';
import { startCloudServer, type RunningServer } from './servers';

const owner = { name: 'Sara Sharer', email: 'sara@example.org', password: 'alfil-c4-f7-2026' };
const pgn =
  '[Event "Club"]\n[White "Vidal, Anna"]\n[Black "Roca, Pau"]\n[Result "1-0"]\n\n1. e4 e5 2. Nf3 (2. Bc4) Nc6 1-0';
const afterE4E5 = 'rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2';

let server: RunningServer;
let token = '';
let ownerToken = '';
let gameId = '';
const nodes: Record<string, string> = {};

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  server = await startCloudServer();
  ownerToken = await signUpPastWelcome(server.baseUrl, owner);
  const api = <T>(path: string, init: { method?: string; body?: unknown } = {}) =>
    apiCall<T>(server.baseUrl, path, { ...init, token: ownerToken });
  const { id } = await api<{ id: string }>('/collections', {
    method: 'POST',
    body: { name: 'Private games' },
  });
  await api(`/collections/${id}/import-one`, { method: 'POST', body: { pgn } });
  gameId = String((await api<{ games: { id: string }[] }>(`/collections/${id}/games`)).games[0]!.id);
  for (const n of await api<{ id: string; moveSan: string }[]>(`/games/${gameId}/moves`))
    nodes[n.moveSan] = n.id;
  ({ token } = await api<{ token: string }>(`/games/${gameId}/share`, {
    method: 'POST',
    body: { fen: afterE4E5 },
  }));
});
test.afterAll(async () => {
  await server?.stop();
});

test('a shared game opens without signing in, at the move it was shared at', async ({ page }) => {
  await page.goto(`${server.baseUrl}/shared/${token}`);
  const shared = page.getByTestId('shared-game');
  await expect(shared).toContainText('Vidal, Anna – Roca, Pau');
  await expect(shared).toContainText('Club');
  await expect(shared).toHaveAttribute('data-current', nodes['e5']!);
  await expect(page.getByTestId('board')).toBeVisible();
  // The variation too (pieces may be drawn as figurines: the moves are found by their nodes).
  const move = (san: string) => page.locator(`[data-testid="move"][data-node="${nodes[san]}"]`);
  await expect(move('Bc4')).toBeVisible();

  await move('Nc6').click();
  await expect(shared).toHaveAttribute('data-current', nodes['Nc6']!);
  await page.keyboard.press('ArrowLeft');
  await expect(shared).toHaveAttribute('data-current', nodes['Nf3']!);
  // Nothing of the owner's session or collection reached this browser.
  expect(await page.evaluate(() => localStorage.getItem('token'))).toBeNull();
  await expect(shared).not.toContainText('Private games');
});

test('a link no longer shared says so', async ({ page }) => {
  await apiCall(server.baseUrl, `/games/${gameId}/share`, { method: 'DELETE', token: ownerToken });
  await page.goto(`${server.baseUrl}/shared/${token}`);
  await expect(page.getByTestId('shared-error')).toContainText('no longer active');
});
