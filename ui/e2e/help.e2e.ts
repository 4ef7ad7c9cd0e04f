// The help centre against a real server: open signed out, searched with an accented prefix, a chapter
// opened; F1 on a game opens the game's section, and on a settings section or the players screen
// theirs; the shortcuts chapter's keys drive the real move list; Arabic reads right to left.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { expect, test, type Page } from '@playwright/test';
import { apiCall, signUpPastWelcome } from './http';
import { startCloudServer, uiRoot, type RunningServer } from './servers';

const reader = { name: 'Nora Vidal', email: 'nora@example.org', password: 'alfil-c4-2026' };
const fixture = readFileSync(resolve(uiRoot, 'e2e/fixtures/game-page.pgn'), 'utf8');
// Every chapter of the manual is listed, however many the manual has by now.
const catalanChapters = (
  JSON.parse(readFileSync(resolve(uiRoot, '../data/manual/ca/manual.json'), 'utf8')) as {
    chapters: unknown[];
  }
).chapters.length;

let server: RunningServer;
let token = '';
let gameId = '';

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  server = await startCloudServer();
  token = await signUpPastWelcome(server.baseUrl, reader);
  const api = <T>(path: string, init: { method?: string; body?: unknown } = {}) =>
    apiCall<T>(server.baseUrl, path, { ...init, token });
  const { id } = await api<{ id: string }>('/collections', { method: 'POST', body: { name: 'Ruy Lopez' } });
  await api(`/collections/${id}/import-one`, { method: 'POST', body: { pgn: fixture } });
  const list = await api<{ games: { id: string }[] }>(`/collections/${id}/games`);
  gameId = String(list.games[0]!.id);
});
test.afterAll(async () => {
  await server?.stop();
});

const inLanguage = (page: Page, lang: string) =>
  page.addInitScript((l) => localStorage.setItem('i18nextLng', l), lang);
const signIn = (page: Page) => page.addInitScript((t) => localStorage.setItem('token', t), token);

test('signed out: search with an accented prefix, titles first, then a chapter', async ({ page }) => {
  await inLanguage(page, 'ca');
  await page.goto(`${server.baseUrl}/help`);
  await expect(page).toHaveURL(/\/help$/);
  await expect(page.getByTestId('help-chapters').getByRole('link')).toHaveCount(catalanChapters);

  await page.getByRole('searchbox').fill('anàl');
  const results = page.getByTestId('help-results').getByRole('listitem');
  // The game chapter's title holds "anàlisi": its sections come before the body match in "Trobar ajuda".
  await expect(results.first()).toContainText("La pantalla de partida i l'anàlisi");
  // Folding works both ways: the accented query also finds the plain word the example quotes.
  await expect(results.filter({ hasText: 'Trobar ajuda' }).locator('mark')).toHaveText('anal');

  await page.getByRole('searchbox').fill('fletx');
  const engine = results.filter({ hasText: "El tauler d'anàlisi del motor" });
  await expect(engine.locator('mark')).toHaveText('fletx');
  await engine.getByRole('link').click();
  await expect(page).toHaveURL(/\/help\/manual\/game#engine$/);
  await expect(page.locator('#help-engine')).toBeFocused();
  await expect(page.locator('#help-engine')).toContainText('fletxa del seu color');
});

test('"arrow" is found in English too, and Enter opens it', async ({ page }) => {
  await inLanguage(page, 'en');
  await page.goto(`${server.baseUrl}/help`);
  await page.getByRole('searchbox').fill('Arrow');
  await expect(
    page.getByTestId('help-results').getByRole('listitem').filter({ hasText: 'The engine panel' }),
  ).toContainText('as an arrow in its own colour');
  // Enter opens the best match: the first result.
  const first = await page.getByTestId('help-results').getByRole('link').first().getAttribute('href');
  expect(first).toMatch(/^\/help\/manual\/\w+#\w+$/);
  await page.getByRole('searchbox').press('Enter');
  await expect(page).toHaveURL(`${server.baseUrl}${first}`);
  await expect(page.locator(`#help-${first!.split('#')[1]}`)).toContainText(/arrow/i);
});

test('F1 and "?" on the game page open its section', async ({ page }) => {
  await inLanguage(page, 'en');
  await signIn(page);
  await page.goto(`${server.baseUrl}/games/${gameId}`);
  await expect(page.getByTestId('board')).toBeVisible();
  await expect(page.getByTestId('help-button')).toHaveAttribute('href', '/help/manual/game#moves');
  await page.keyboard.press('F1');
  await expect(page).toHaveURL(/\/help\/manual\/game#moves$/);
  await expect(page.locator('#help-moves')).toBeFocused();
  await expect(page.locator('#help-moves h2')).toHaveText('The board and the move list');
});

// Section titles as the Russian reader sees them.
const russianManual = JSON.parse(readFileSync(resolve(uiRoot, '../data/manual/ru/manual.json'), 'utf8')) as {
  chapters: { id: string; sections: { id: string; title: string }[] }[];
};
const russianTitle = (chapter: string, section: string) =>
  russianManual.chapters.find((c) => c.id === chapter)!.sections.find((s) => s.id === section)!.title;

test('help on a settings section and on the players screen opens their own parts, in Russian', async ({
  page,
}) => {
  await inLanguage(page, 'ru');
  await signIn(page);
  // The section of the settings is in the query: help follows it, not only the path.
  await page.goto(`${server.baseUrl}/settings?section=engine`);
  await expect(page.getByTestId('help-button')).toHaveAttribute('href', '/help/manual/account#engines');
  await page.keyboard.press('F1');
  await expect(page).toHaveURL(/\/help\/manual\/account#engines$/);
  await expect(page.locator('#help-engines h2')).toHaveText(russianTitle('account', 'engines'));

  await page.goto(`${server.baseUrl}/players`);
  await page.getByTestId('help-button').click();
  await expect(page).toHaveURL(/\/help\/manual\/preparation#players$/);
  await expect(page.locator('#help-players h2')).toHaveText(russianTitle('preparation', 'players'));
});

test('the keys the shortcuts chapter lists move through the real move list', async ({ page }) => {
  await inLanguage(page, 'en');
  await signIn(page);
  await page.goto(`${server.baseUrl}/help/manual/shortcuts`);
  const keyOf = async (text: string) =>
    (await page
      .getByTestId('shortcut-table')
      .first()
      .getByRole('row')
      .filter({ hasText: text })
      .locator('kbd')
      .first()
      .textContent())!;
  const shown: Record<string, string> = {
    '→': 'ArrowRight',
    '←': 'ArrowLeft',
    Home: 'Home',
    'Ctrl+F': 'Control+f',
  };
  const next = shown[await keyOf('Next move')]!;
  const previous = shown[await keyOf('Previous move')]!;
  expect([next, previous]).toEqual(['ArrowRight', 'ArrowLeft']);

  await page.goto(`${server.baseUrl}/games/${gameId}`);
  await expect(page.getByTestId('board')).toBeVisible();
  await page.getByTestId('nav-start').click();
  await page.keyboard.press(next);
  await page.keyboard.press(next);
  await page.keyboard.press(next);
  await expect(page.locator('.vk-move.vk-current')).toContainText('Nf3');
  await page.keyboard.press(previous);
  await expect(page.locator('.vk-move.vk-current')).toContainText('e5');
});

test('in Arabic the help centre reads right to left', async ({ page }) => {
  await inLanguage(page, 'ar');
  await page.goto(`${server.baseUrl}/help/manual/shortcuts`);
  await expect(page.locator('html')).toHaveAttribute('dir', 'rtl');
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('اختصارات لوحة المفاتيح');
  await expect(page.getByTestId('shortcut-table').first()).toContainText('النقلة التالية');
  // Key caps stay left to right inside the mirrored table.
  await expect(page.locator('kbd').first()).toHaveAttribute('dir', 'ltr');
  const table = (await page.getByTestId('shortcut-table').first().boundingBox())!;
  const keys = (await page.locator('kbd').first().boundingBox())!;
  expect(keys.x).toBeGreaterThan(table.x + table.width / 2);
});
