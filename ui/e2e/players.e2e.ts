// The players page, the preparation against an opponent and the game search, in a browser against a
// real cloud server: two spellings of one player merged (the games renamed where the user edits them),
// a preparation that opens a position of the opponent's games, and a search by player and colour.
import { expect, test, type Page } from '@playwright/test';
import { apiCall, signUpPastWelcome } from './http';
import { startCloudServer, type RunningServer } from './servers';

const user = { name: 'Berta Preparadora', email: 'berta@example.org', password: 'cavall-f3-g5-2026' };
const game = (white: string, black: string, result: string, moves: string) =>
  `[Event "Club"]\n[White "${white}"]\n[Black "${black}"]\n[Date "2024.03.01"]\n` +
  `[Result "${result}"]\n\n${moves} ${result}\n`;
// "Roca, Pau" and "Pau Roca" are one person under two spellings.
const pgn = [
  game('Roca, Pau', 'Vila, Anna', '1-0', '1. e4 e5 2. Nf3 Nc6'),
  game('Roca, Pau', 'Serra, Joan', '1/2-1/2', '1. e4 c5 2. Nf3 d6'),
  game('Pau Roca', 'Vila, Anna', '1-0', '1. e4 e5 2. Bc4 Nf6'),
  game('Serra, Joan', 'Roca, Pau', '0-1', '1. d4 d5 2. c4 e6'),
].join('\n');

let server: RunningServer;
let token = '';
let collectionId = '';

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  server = await startCloudServer();
  token = await signUpPastWelcome(server.baseUrl, user);
  ({ id: collectionId } = await apiCall<{ id: string }>(server.baseUrl, '/collections', {
    method: 'POST',
    body: { name: 'Club games' },
    token,
  }));
  for (const one of pgn.split(/\n(?=\[Event)/))
    await apiCall(server.baseUrl, `/collections/${collectionId}/import-one`, {
      method: 'POST',
      body: { pgn: one },
      token,
    });
});
test.afterAll(async () => {
  await server?.stop();
});

async function signedIn(page: Page) {
  await page.addInitScript((t) => localStorage.setItem('token', t), token);
}

test('two spellings of a player merged from the player page', async ({ page }) => {
  await signedIn(page);
  await page.goto(`${server.baseUrl}/players`);
  await page.getByTestId('players-search').fill('roca pau');
  const rows = page.getByTestId('player-row');
  await expect(rows).toHaveCount(2);
  await rows.filter({ hasText: 'Roca, Pau' }).getByRole('link').click();
  await expect(page.getByTestId('player-games')).toHaveText('3');
  await expect(page.getByTestId('report-years')).toContainText('2024');

  await page.getByTestId('player-merge').click();
  const dialog = page.getByTestId('merge-dialog');
  await dialog.getByTestId('merge-search').fill('Pau Roca');
  await dialog.getByTestId('player-pick').filter({ hasText: 'Pau Roca' }).click();
  await expect(dialog.getByTestId('merge-games')).toContainText('1');
  await expect(dialog.getByTestId('merge-rewrite')).toBeChecked();
  await dialog.getByTestId('merge-confirm').click();
  await expect(dialog).toHaveCount(0);

  await expect(page.getByTestId('player-games')).toHaveText('4');
  await expect(page.getByTestId('player-aliases')).toContainText('Pau Roca');
  // The game that said "Pau Roca" now names the player as the target does.
  const list = await apiCall<{ games: { white: string }[] }>(
    server.baseUrl,
    `/collections/${collectionId}/games?limit=50`,
    { token },
  );
  expect(list.games.map((g) => g.white).filter((w) => w === 'Pau Roca')).toEqual([]);
  expect(list.games.filter((g) => g.white === 'Roca, Pau')).toHaveLength(3);
});

test('a preparation against a player opens a position of their games', async ({ page }) => {
  await signedIn(page);
  await page.goto(`${server.baseUrl}/players`);
  await page.getByTestId('players-search').fill('roca pau');
  await page.getByTestId('player-row').first().getByRole('link').click();
  await page.getByTestId('player-prepare').click();
  await expect(page).toHaveURL(/\/preparation\?player=Roca%2C(\+|%20)Pau$/);
  await expect(page.getByTestId('prep-summary-white')).toContainText('3');
  await expect(page.getByTestId('prep-history')).toContainText('Roca, Pau');

  await page.getByTestId('prep-color').selectOption('white');
  await page.getByTestId('prep-go').click();
  await page.getByTestId('prep-tab-board').click();
  const moves = page.getByTestId('prep-moves');
  await expect(moves.locator('tbody[data-move]')).toHaveCount(1);
  await moves.locator('tbody[data-move="e4"] .vk-ref-san').click();
  await expect(page.getByTestId('prep-line')).toContainText('1.');
  // After 1. e4 the opponent, as White, met 1... e5 twice and 1... c5 once.
  await expect(moves.locator('tbody[data-move]')).toHaveCount(2);
  await expect(moves.locator('tbody[data-move="e5"]')).toBeVisible();
  await expect(moves.locator('tbody[data-move="c5"]')).toBeVisible();

  await page.getByTestId('prep-tab-list').click();
  await expect(page.getByTestId('prep-game')).toHaveCount(3);
});

test('games searched by a player and a colour', async ({ page }) => {
  await signedIn(page);
  await page.goto(`${server.baseUrl}/search`);
  await page.getByTestId('search-player').fill('roca');
  await page.getByTestId('search-color').selectOption('black');
  await page.getByTestId('search-go').click();
  await expect(page).toHaveURL(/player=roca&color=black/);
  const rows = page.getByTestId('game-row');
  await expect(rows).toHaveCount(1);
  await expect(rows.first()).toContainText('Serra, Joan');
  await expect(rows.first()).toContainText('Club games');

  await page.getByTestId('search-color').selectOption('any');
  await page.getByTestId('search-go').click();
  await expect(rows).toHaveCount(4);
  await rows.filter({ hasText: 'Vila, Anna' }).first().click();
  await expect(page).toHaveURL(/\/games\/\d+$/);
});
