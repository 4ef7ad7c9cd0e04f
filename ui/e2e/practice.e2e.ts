// The practice catalogue on the play page's setup screen against a real server: every position listed,
// type and level chips, the accent-free search with one hint open at a time, the filters kept for the
// tab across a reload, boards drawn as they scroll into view, a card that starts its position and the
// marks kept in the preferences record, the boards in Arabic, the catalogue in Russian, and an unknown
// position id that leaves the setup screen in place.
import AxeBuilder from '@axe-core/playwright';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { expect, test, type Page } from '@playwright/test';
import { apiCall, signUpPastWelcome } from './http';
import { startCloudServer, uiRoot, type RunningServer } from './servers';

const player = { name: 'Pau Ribas', email: 'pau@example.org', password: 'oposicio-e4-e6-2026' };
const data = (file: string) => JSON.parse(readFileSync(resolve(uiRoot, '../data/practice', file), 'utf8'));
const texts = data('texts.json') as Record<string, Record<string, { title: string; hint: string }>>;
const themes = (data('positions.json') as { themes: { id: string }[] }).themes.map((t) => t.id);

let server: RunningServer;
let token = '';
const api = <T>(path: string, init: { method?: string; body?: unknown } = {}): Promise<T> =>
  apiCall<T>(server.baseUrl, path, { ...init, token });
const savePrefs = async (fields: Record<string, unknown>) =>
  api('/auth/preferences', {
    method: 'PATCH',
    body: { ...(await api<Record<string, unknown>>('/auth/preferences')), ...fields },
  });

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  server = await startCloudServer();
  token = await signUpPastWelcome(server.baseUrl, player);
  await savePrefs({ language: 'en', practiceDone: ['kq_k-1', 'iqp-1'] });
});
test.afterAll(async () => {
  await server?.stop();
});

async function open(page: Page, path = '/play') {
  await page.addInitScript((t) => localStorage.setItem('token', t), token);
  await page.goto(`${server.baseUrl}${path}`);
}

const cards = (page: Page) => page.locator('[data-position]');
const shownIds = (page: Page, theme?: string) =>
  page
    .locator(theme ? `[data-theme-key="${theme}"] [data-position]` : '[data-position]')
    .evaluateAll((els) => els.map((e) => e.getAttribute('data-position')));
const shownThemes = (page: Page) =>
  page.locator('[data-theme-key]').evaluateAll((els) => els.map((e) => e.getAttribute('data-theme-key')));
const typeChips = (page: Page) => page.getByRole('group', { name: 'Filter by type' });
const levelChips = (page: Page) => page.getByRole('group', { name: 'Filter by level' });

test('the catalogue lists every position; chips narrow it and the search ignores case and accents', async ({
  page,
}) => {
  await open(page);
  await expect(page.getByText(/^305 positions to play against the engine: a full game/)).toBeVisible();
  await expect(cards(page)).toHaveCount(305);
  await expect(typeChips(page).getByRole('button', { name: 'All types' })).toHaveAttribute(
    'aria-pressed',
    'true',
  );
  await expect(levelChips(page).getByRole('button', { name: 'All levels' })).toHaveAttribute(
    'aria-pressed',
    'true',
  );

  // The full game's card, and a set position's number, dots, side and goal.
  await expect(cards(page).first()).toHaveText('Choose time control and colour');
  const kqk1 = page.locator('[data-position="kq_k-1"]');
  await expect(kqk1).toContainText('#1');
  await expect(kqk1).toContainText('You play White · Win');
  await expect(kqk1.getByRole('img', { name: 'Level 1 of 5' })).toBeVisible();
  await expect(page.locator('[data-position="kp_draw-1"]')).toContainText('You play Black · Draw');

  // Marks from the preferences record: the goal reached, and a structure played to its end.
  await expect(kqk1.locator('.vk-practice-mark')).toHaveText(/^✓/);
  await expect(page.locator('[data-position="iqp-1"] .vk-practice-mark')).toHaveText(/^•/);
  await expect(page.locator('[data-position="kq_k-2"] .vk-practice-mark')).toHaveCount(0);

  // A goal that differs from the section's first card stands out.
  const goal = (id: string) => page.locator(`[data-position="${id}"] .vk-practice-goal`);
  await expect(goal('square-2')).toHaveClass(/vk-practice-goal-other/);
  await expect(goal('square-1')).not.toHaveClass(/vk-practice-goal-other/);

  // One hint open at a time, headed "Hint:".
  const section = (key: string) => page.locator(`[data-theme-key="${key}"]`);
  const hintButton = (key: string, name: string) => section(key).getByRole('button', { name, exact: true });
  await hintButton('kq_k', 'Hint').click();
  await expect(section('kq_k').locator('.vk-practice-hint')).toHaveText(`Hint: ${texts.kq_k!.en!.hint}`);
  await hintButton('kp_draw', 'Hint').click();
  await expect(section('kq_k').locator('.vk-practice-hint')).toHaveCount(0);
  await expect(hintButton('kq_k', 'Hint')).toBeVisible();
  await expect(section('kp_draw').locator('.vk-practice-hint')).toHaveText(
    `Hint: ${texts.kp_draw!.en!.hint}`,
  );
  await hintButton('kp_draw', 'Hide hint').click();
  await expect(page.locator('.vk-practice-hint')).toHaveCount(0);

  await typeChips(page).getByRole('button', { name: 'Pawn endings' }).click();
  await expect(page.locator('[data-theme-key="kq_k"]')).toHaveCount(0);
  const metas = await page.locator('.vk-practice-theme-meta').allTextContents();
  expect(metas.length).toBeGreaterThan(3);
  expect(metas.filter((m) => !m.startsWith('Pawn endings · '))).toEqual([]);

  await levelChips(page).getByRole('button', { name: 'Advanced' }).click();
  expect(await shownIds(page, 'square')).toEqual(['square-2', 'square-3']);
  await expect(page.locator('[data-theme-key="square"] .vk-practice-theme-meta')).toHaveText(
    'Pawn endings · 4 positions',
  );

  await typeChips(page).getByRole('button', { name: 'All types' }).click();
  await levelChips(page).getByRole('button', { name: 'All levels' }).click();
  const search = page.getByRole('searchbox', { name: 'Search a type…' });
  await search.fill('OPPOSITION');
  await expect(page.locator('[data-theme-key="kq_k"]')).toHaveCount(0);
  const found = await shownThemes(page);
  const expected = themes.filter((k) =>
    `${texts[k]!.en!.title} ${texts[k]!.en!.hint}`.toLowerCase().includes('opposition'),
  );
  expect(found).toEqual(expected);
  expect(found).toContain('kp_draw');
  // The count stays the theme's own.
  await expect(page.locator('[data-theme-key="kp_draw"] .vk-practice-theme-meta')).toHaveText(
    'Pawn endings · 5 positions',
  );

  await search.fill('zzzz');
  await expect(page.getByText('No positions match these filters.')).toBeVisible();
  await expect(cards(page)).toHaveCount(0);
});

test('boards are drawn as their cards come near the window', async ({ page }) => {
  await open(page);
  const board = (id: string) => page.locator(`[data-position="${id}"] .vk-mini-board`);
  await expect(board('full_game-1').locator('img')).toHaveCount(32);
  const last = (await shownIds(page)).at(-1)!;
  await expect(board(last)).not.toHaveAttribute('data-drawn');
  await expect(board(last).locator('img')).toHaveCount(0);
  await board(last).scrollIntoViewIfNeeded();
  await expect(board(last)).toHaveAttribute('data-drawn', 'true');
  await expect(board(last).locator('img')).not.toHaveCount(0);
});

test('the chosen filters stay for the tab across a reload; the search does not, and junk reads as all', async ({
  page,
}) => {
  await open(page);
  await typeChips(page).getByRole('button', { name: 'Pawn endings' }).click();
  await levelChips(page).getByRole('button', { name: 'Advanced' }).click();
  await page.getByRole('searchbox').fill('zzzz');
  await expect(page.getByText('No positions match these filters.')).toBeVisible();
  await page.reload();
  await expect(typeChips(page).getByRole('button', { name: 'Pawn endings' })).toHaveAttribute(
    'aria-pressed',
    'true',
  );
  await expect(levelChips(page).getByRole('button', { name: 'Advanced' })).toHaveAttribute(
    'aria-pressed',
    'true',
  );
  await expect(page.getByRole('searchbox')).toHaveValue('');
  await expect(cards(page).first()).toBeVisible();
  const metas = await page.locator('.vk-practice-theme-meta').allTextContents();
  expect(metas.filter((m) => !m.startsWith('Pawn endings · '))).toEqual([]);
  const levels = await page
    .locator('[data-position] .vk-practice-dots')
    .evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
  expect(new Set(levels)).toEqual(new Set(['Level 4 of 5']));
  expect(await page.evaluate(() => sessionStorage.getItem('vkPracticeView'))).toBe(
    '{"cat":"pawns","level":4}',
  );

  await page.evaluate(() => sessionStorage.setItem('vkPracticeView', '{"cat":"kings","level":9}'));
  await page.reload();
  await expect(typeChips(page).getByRole('button', { name: 'All types' })).toHaveAttribute(
    'aria-pressed',
    'true',
  );
  await expect(levelChips(page).getByRole('button', { name: 'All levels' })).toHaveAttribute(
    'aria-pressed',
    'true',
  );
  await expect(cards(page)).toHaveCount(305);
});

test('a chosen card starts its position; back at the catalogue the filters and the new mark are there', async ({
  page,
}) => {
  await open(page);
  await typeChips(page).getByRole('button', { name: 'Middlegame structures' }).click();
  await page.locator('[data-position="iqp-2"]').click();
  await expect(page).toHaveURL(/[?&]pos=iqp-2(&|$)/);
  await expect(page.getByTestId('play-position-card')).toBeVisible();
  await expect(cards(page)).toHaveCount(0);

  // A structure played to its end (here resigned) is marked as played, on the server too.
  await page.getByTestId('play-resign').click();
  await page.getByTestId('play-back').click();
  await expect(page).not.toHaveURL(/pos=/);
  await expect(typeChips(page).getByRole('button', { name: 'Middlegame structures' })).toHaveAttribute(
    'aria-pressed',
    'true',
  );
  await expect(page.locator('[data-position="iqp-2"] .vk-practice-mark')).toHaveText(/^•/);
  await expect
    .poll(async () => (await api<{ practiceDone?: string[] }>('/auth/preferences')).practiceDone)
    .toEqual(['kq_k-1', 'iqp-1', 'iqp-2']);

  // The full game's card opens its dialog over the catalogue instead.
  await typeChips(page).getByRole('button', { name: 'Full game' }).click();
  await page.locator('[data-position="full_game-1"]').click();
  await expect(page.getByTestId('play-full-game-dialog')).toBeVisible();
  await expect(page).not.toHaveURL(/pos=/);
  await page.getByTestId('play-full-game-dialog').getByRole('button', { name: 'Cancel' }).click();
  await expect(page.getByTestId('play-full-game-dialog')).toHaveCount(0);
  await expect(cards(page)).toHaveCount(1);
});

test('the catalogue passes an accessibility scan in the light and the dark theme', async ({ page }) => {
  for (const theme of ['light', 'dark']) {
    await savePrefs({ theme });
    await open(page);
    await expect(page.locator('html')).toHaveAttribute('data-theme', theme);
    // The pawn endings, among them the square theme with goals that stand out; one hint open.
    await typeChips(page).getByRole('button', { name: 'Pawn endings' }).click();
    await page
      .locator('[data-theme-key="square"]')
      .getByRole('button', { name: 'Hint', exact: true })
      .click();
    await page.locator('[data-position="square-2"]').scrollIntoViewIfNeeded();
    const { violations } = await new AxeBuilder({ page }).include('.vk-practice').analyze();
    const serious = violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    expect(serious, theme).toEqual([]);
  }
});

test('an unknown position id keeps the setup screen with the catalogue', async ({ page }) => {
  await open(page, '/play?pos=no_such_theme-9');
  await expect(cards(page)).toHaveCount(305);
  await expect(page.getByText(/^305 positions to play against the engine/)).toBeVisible();
});

test('in Arabic the page runs right to left but the boards keep their files left to right', async ({
  page,
}) => {
  await savePrefs({ language: 'ar' });
  await open(page);
  await expect(page.locator('html')).toHaveAttribute('dir', 'rtl');
  // kq_k-1 seen from White: the king on e1 is in the fifth column from the left, the queen in the fourth.
  const board = page.locator('[data-position="kq_k-1"] .vk-mini-board');
  const column = async (piece: string) => {
    const frame = (await board.boundingBox())!;
    const img = (await board.locator(`img[data-piece="${piece}"]`).boundingBox())!;
    return Math.floor(((img.x + img.width / 2 - frame.x) / frame.width) * 8);
  };
  await expect(board.locator('img')).toHaveCount(3);
  expect([await column('wK'), await column('wQ'), await column('bK')]).toEqual([4, 3, 4]);
});

test('the catalogue in Russian: chips, theme titles and counts in that language', async ({ page }) => {
  await savePrefs({ language: 'ru' });
  await open(page);
  await expect(typeChips(page)).toHaveCount(0);
  await expect(
    page.getByRole('group', { name: 'Фильтр по типу' }).getByRole('button', { name: 'Все типы' }),
  ).toBeVisible();
  await expect(page.getByText(/^Позиций для игры против движка: 305\./)).toBeVisible();
  const kqk = page.locator('[data-theme-key="kq_k"]');
  await expect(kqk.getByRole('heading')).toHaveText(texts.kq_k!.ru!.title);
  await expect(kqk.locator('.vk-practice-theme-meta')).toHaveText(/^Базовые маты · \d+ позици[яий]$/);
  await expect(page.locator('[data-position="kq_k-1"]')).toContainText('Вы играете белыми · Победа');
  await page.getByRole('searchbox', { name: 'Найти тип…' }).fill('ОППОЗИЦИ');
  await expect(page.locator('[data-theme-key="kq_k"]')).toHaveCount(0);
  expect(await shownThemes(page)).toContain('kp_draw');
});
