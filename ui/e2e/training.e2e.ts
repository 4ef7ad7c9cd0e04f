// The training plan against a real server: goals set on the goals page move the header badge and
// are listed in the change history, a trained line shows in today's record, the plan's count and the
// activity, an outside training stays ticked, a collection waiting in the Library is activated from
// its zone, the game list shows each game's training state; and on a local server the same day.
import AxeBuilder from '@axe-core/playwright';
import { expect, test, type Page } from '@playwright/test';
import { apiCall, signUpPastWelcome } from './http';
import { startCloudServer, startLocalServer, type RunningServer } from './servers';

const player = { name: 'Marta Vives', email: 'marta@example.org', password: 'siciliana-c5-2026' };
const repertoire = `[Event "White repertoire"]
[White "?"]
[Black "?"]
[Result "*"]

1. e4 e5 (1... c5 2. Nf3) 2. Nf3 Nc6 3. Bb5 *
`;
const endgame = `[Event "Lucena"]
[White "?"]
[Black "?"]
[Result "*"]
[SetUp "1"]
[FEN "1K1k4/1P6/8/8/8/8/r7/2R5 w - - 0 1"]

1. Rd1+ Ke7 2. Kc7 *
`;

let server: RunningServer;
let token = '';
let repertoireId = '';
let gameId = '';
const api = <T>(path: string, init: { method?: string; body?: unknown } = {}): Promise<T> =>
  apiCall<T>(server.baseUrl, path, { ...init, token });

async function newCollection(name: string, uses: string[], pgn: string): Promise<string> {
  const { id } = await api<{ id: string }>('/collections', { method: 'POST', body: { name, uses } });
  await api(`/collections/${id}/import-one`, { method: 'POST', body: { pgn } });
  return String(id);
}

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  server = await startCloudServer();
  token = await signUpPastWelcome(server.baseUrl, player);
  await api('/auth/preferences', {
    method: 'PATCH',
    body: { ...(await api<Record<string, unknown>>('/auth/preferences')), language: 'en' },
  });
  repertoireId = await newCollection('Open games', ['repertoire_white'], repertoire);
  const list = await api<{ games: { id: string }[] }>(`/collections/${repertoireId}/games`);
  gameId = String(list.games[0]!.id);
});
test.afterAll(async () => {
  await server?.stop();
});

async function open(page: Page, path: string) {
  await page.addInitScript((t) => localStorage.setItem('token', t), token);
  await page.goto(`${server.baseUrl}${path}`);
}

// Findings of axe on the page that a reader with assistive technology would meet.
async function seriousFindings(page: Page): Promise<string[]> {
  const { violations } = await new AxeBuilder({ page }).include('main').analyze();
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

const badge = (page: Page) => page.getByTestId('today-badge');
const row = (page: Page, category: string) => page.locator(`.vk-plan-row[data-category="${category}"]`);

test('goals set on the goals page move the badge, and the history says who changed what', async ({
  page,
}) => {
  await open(page, '/training');
  await expect(page.getByTestId('training-hero')).toContainText('You haven’t trained yet today');
  await expect(page.getByTestId('training-hero')).toContainText('Set a daily goal to track your progress.');
  // Without a goal there is no badge; the repertoire is listed for its games.
  await expect(badge(page)).toHaveCount(0);
  await expect(row(page, 'repertoire')).toContainText('1 game');
  await expect(row(page, 'repertoire')).toContainText('No goal');

  await page.getByTestId('goals-link').click();
  await expect(page).toHaveURL(/\/training\/goals$/);
  await page.getByTestId('goal-repertoire').fill('5');
  await page.getByTestId('goal-repertoire').press('Tab');
  await page.getByTestId('goal-tactics').fill('3');
  await page.getByTestId('goal-tactics').press('Tab');
  // The daily goal follows the categories and cannot be typed over.
  await expect(page.getByTestId('goal-daily')).toHaveValue('8');
  await expect(page.getByTestId('goal-daily')).toBeDisabled();
  await expect(page.getByText('= sum of the per-category goals')).toBeVisible();
  await page.getByRole('group', { name: 'Days per week' }).getByRole('button', { name: '3' }).click();

  // The server publishes the change: the badge counts the attempts left.
  await expect(badge(page)).toHaveText('8');
  await expect(badge(page)).toHaveAttribute('title', '8 training units left today');

  const log = page.getByTestId('goal-log');
  await expect(log.locator(':scope > li')).toHaveCount(3);
  await expect(log.locator(':scope > li').nth(0)).toContainText('You');
  await expect(log.locator(':scope > li').nth(0)).toContainText('Days per week: 0 → 3');
  await expect(log.locator(':scope > li').nth(1)).toContainText('Tactics: 0 → 3');
  await expect(log.locator(':scope > li').nth(2)).toContainText('Repertoire: 0 → 5');
  // The hidden daily goal is not listed beside the categories.
  await expect(log).not.toContainText('Daily goal');

  // An outside training, named once the field is left.
  await page.getByTestId('external-add').click();
  const entry = page.getByTestId('external-goal');
  await entry.getByRole('textbox', { name: 'Name' }).fill('Reading');
  await entry.getByRole('spinbutton', { name: 'Target' }).fill('30');
  await entry.getByRole('spinbutton', { name: 'Target' }).press('Tab');
  await expect(log.locator(':scope > li').first()).toContainText('Reading');
  expect(await seriousFindings(page)).toEqual([]);

  // The last change is saved a moment after the field is left.
  await expect
    .poll(
      async () => (await api<{ trainingGoals: Record<string, unknown> }>('/auth/preferences')).trainingGoals,
    )
    .toMatchObject({
      daily: 8,
      daysPerWeek: 3,
      byCategory: { repertoire: 5, tactics: 3 },
      external: [{ name: 'Reading', target: 30, period: 'daily' }],
    });
});

test('a trained line shows in the badge, the plan row, the hero and the activity', async ({ page }) => {
  await api(`/training/games/${gameId}/line`, {
    method: 'POST',
    body: { success: true, correctMoves: 2, wrongMoves: 0 },
  });
  await open(page, '/training');
  await expect(row(page, 'repertoire').getByTestId('plan-count')).toHaveText('1 / 5');
  await expect(row(page, 'repertoire')).toContainText('4 left');
  await expect(row(page, 'tactics').getByTestId('plan-count')).toHaveText('0 / 3');
  await expect(row(page, 'tactics')).toContainText('You have no collection of this kind to train yet');
  await expect(badge(page)).toHaveText('7');
  await expect(page.getByTestId('training-hero')).toContainText('7 attempts left to reach today’s goal');
  await expect(page.getByTestId('training-hero')).toContainText('Pending: Repertoire, Tactics');
  await expect(page.getByTestId('streak')).toHaveText('1');
  await expect(page.getByTestId('activity-caption')).toHaveText('1 attempt in the last year');
  await expect(page.locator('.vk-activity-day[data-level="4"]')).toHaveCount(1);
  await expect(page.getByTestId('plan-week').first()).toHaveText('1 / 3 days');
  expect(await seriousFindings(page)).toEqual([]);
  // A narrow window shows three months.
  await page.setViewportSize({ width: 900, height: 800 });
  await expect(page.getByTestId('activity-caption')).toHaveText('1 attempt in 3 months');
  expect(await page.locator('.vk-activity-day:not(.vk-activity-out)').count()).toBe(91);

  // The badge's dialog: the total and the same plan; its main button starts the repertoire.
  await badge(page).click();
  const dialog = page.getByTestId('today-dialog');
  await expect(dialog).toContainText('2 training types left to complete');
  await expect(dialog.getByTestId('today-total')).toHaveText('1 / 8');
  await dialog.getByTestId('plan-start').click();
  await expect(page).toHaveURL(new RegExp(`/training/${gameId}$`));
});

test('an outside training stays ticked, and a failed tick is undone', async ({ page }) => {
  await open(page, '/training');
  const reading = page.getByRole('checkbox', { name: /Reading/ });
  await expect(page.getByText('Outside vesklar')).toBeVisible();
  await expect(reading).not.toBeChecked();
  await reading.check();
  await expect
    .poll(async () => (await api<{ external: { done: boolean }[] }>('/training/today')).external[0]?.done)
    .toBe(true);
  await page.reload();
  await expect(reading).toBeChecked();

  // The server refuses the next tick: the box goes back and says why.
  await page.route('**/api/training/external/**', (route) =>
    route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"boom"}' }),
  );
  // (a click: uncheck() would insist on seeing the box stay cleared)
  await reading.click();
  await expect(reading).toBeChecked();
  await expect(page.locator('.vk-plan-external .vk-error')).toBeVisible();
});

test('a collection waiting in the Library is activated from its zone', async ({ page }) => {
  const id = await newCollection('Rook endings', ['endgames'], endgame);
  await api(`/collections/${id}/active`, { method: 'PATCH', body: { active: false } });
  const prefs = await api<{ trainingGoals: Record<string, unknown> }>('/auth/preferences');
  await api('/auth/preferences', {
    method: 'PATCH',
    body: {
      ...prefs,
      trainingGoals: { ...prefs.trainingGoals, byCategory: { repertoire: 5, tactics: 3, endgames: 2 } },
    },
  });
  await open(page, '/training');
  await expect(row(page, 'endgames')).toContainText('Your collections of this type are in the Library');
  await row(page, 'endgames').getByRole('link', { name: 'Activate' }).click();
  await expect(page).toHaveURL(/\/training\/zones\/endgames$/);
  const card = page.locator(`[data-collection="${id}"]`);
  await expect(card).toContainText('In the Library');
  await card.getByTestId('zone-activate').click();
  await expect(card).toContainText('Active');
  await page.getByRole('link', { name: /Back to training/ }).click();
  await expect(row(page, 'endgames')).toContainText('1 exercise');
  const collection = await api<{ isActive: boolean }>(`/collections/${id}`);
  expect(collection.isActive).toBe(true);

  // An unknown zone says so.
  await page.goto(`${server.baseUrl}/training/zones/openings`);
  await expect(page.getByText('There is no training zone of that name.')).toBeVisible();
});

test("a repertoire's game list shows each game's training state and excludes a game", async ({ page }) => {
  // One attempt with a mistake, and a drill saved halfway through its two lines.
  await api(`/training/games/${gameId}/attempt`, {
    method: 'POST',
    body: { success: false, correctMoves: 2, wrongMoves: 1, linesTrained: 2, linesTotal: 2, lineBased: true },
  });
  const nodes = await api<{ id: string; parentId: string | null }[]>(`/games/${gameId}/moves`);
  const leaves = nodes.filter((n) => !nodes.some((m) => String(m.parentId) === String(n.id)));
  expect(leaves).toHaveLength(2);
  await api(`/training/games/${gameId}/session`, {
    method: 'PUT',
    body: {
      state: {
        v: 1,
        side: 'white',
        startNodeId: null,
        unvisited: [String(leaves[1]!.id)],
        reached: [String(leaves[0]!.id)],
        correct: 2,
        wrong: 0,
        hasError: false,
        failedLeaves: [],
        total: 2,
        reviewTaskId: null,
        updatedAt: new Date().toISOString(),
      },
    },
  });

  await open(page, `/collections/${repertoireId}`);
  const cell = page.locator('[data-testid="game-row"] td[data-column="training"]');
  await expect(cell).toHaveText('Learning · 1/2');
  await page.getByTestId('row-menu').click();
  await page.getByRole('menuitem', { name: 'Mark as not trainable' }).click();
  await expect(cell).toHaveText('Not trainable');
  expect((await api<{ excluded: boolean }>(`/training/games/${gameId}`)).excluded).toBe(true);
  await page.getByTestId('row-menu').click();
  await page.getByRole('menuitem', { name: 'Make trainable again' }).click();
  await expect(cell).toHaveText('Learning · 1/2');
  expect((await api<{ excluded: boolean }>(`/training/games/${gameId}`)).excluded).toBe(false);

  // The row leads to the trainer: its menu and its status.
  await page.getByTestId('row-menu').click();
  await expect(page.getByRole('menuitem', { name: 'Show me the line' })).toBeVisible();
  await page.getByRole('menuitem', { name: 'Train', exact: true }).click();
  await expect(page).toHaveURL(new RegExp(`/training/${gameId}$`));
  await page.goBack();
  await cell.getByRole('button').click();
  await expect(page).toHaveURL(new RegExp(`/training/${gameId}$`));

  // So does the game page's menu.
  await page.goto(`${server.baseUrl}/games/${gameId}`);
  await page.getByTestId('more-actions').click();
  await page.getByTestId('more-show-line').click();
  await expect(page).toHaveURL(new RegExp(`/training/learn/${gameId}$`));
  await page.goto(`${server.baseUrl}/games/${gameId}`);
  await page.getByTestId('more-actions').click();
  await page.getByTestId('more-train').click();
  await expect(page).toHaveURL(new RegExp(`/training/${gameId}$`));
});

test('on a local server the day is counted there', async ({ browser }) => {
  const local = await startLocalServer(server.baseUrl);
  try {
    const localPlayer = { name: 'Jordi Puig', email: 'jordi@example.org', password: 'catalana-d4-2026' };
    // The account is the cloud's; the local server signs it in there.
    await apiCall(server.baseUrl, '/auth/register', {
      method: 'POST',
      body: { ...localPlayer, website: '', lang: 'en' },
    });
    const { token: localToken } = await apiCall<{ token: string }>(local.baseUrl, '/auth/login', {
      method: 'POST',
      body: { login: localPlayer.email, username: localPlayer.email, password: localPlayer.password },
    });
    await apiCall(local.baseUrl, '/onboarding/skip', { method: 'POST', token: localToken }).catch(() => {});
    const call = <T>(path: string, init: { method?: string; body?: unknown } = {}) =>
      apiCall<T>(local.baseUrl, path, { ...init, token: localToken });
    const prefs = await call<Record<string, unknown>>('/auth/preferences');
    await call('/auth/preferences', {
      method: 'PATCH',
      body: { ...prefs, language: 'en', trainingGoals: { byCategory: { repertoire: 3 } } },
    });
    const { id } = await call<{ id: string }>('/collections', {
      method: 'POST',
      body: { name: 'Local repertoire', uses: ['repertoire_white'] },
    });
    await call(`/collections/${id}/import-one`, { method: 'POST', body: { pgn: repertoire } });
    const game = (await call<{ games: { id: string }[] }>(`/collections/${id}/games`)).games[0]!;
    await call(`/training/games/${game.id}/line`, { method: 'POST', body: { success: false } });

    const page = await browser.newPage();
    await page.addInitScript((t) => localStorage.setItem('token', t), localToken);
    await page.goto(`${local.baseUrl}/training`);
    await expect(row(page, 'repertoire').getByTestId('plan-count')).toHaveText('1 / 3');
    await expect(badge(page)).toHaveText('2');
    await page.close();
  } finally {
    await local.stop();
  }
});
