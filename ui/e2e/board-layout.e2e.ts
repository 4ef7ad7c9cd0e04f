// The game page and the game list at three window sizes, by layout measures (screenshots are kept
// in the test output for review by eye), and a player who uses only the keyboard: open a game, step
// through it, play a move and add a comment. The wheel over the board steps too. The game page's
// panels: arranged, kept, taken over from the older single side panel, and the explorer over the
// user's own games and over a chosen collection; the all-in-one view as the window's width changes.
import AxeBuilder from '@axe-core/playwright';
import { expect, test, type Page } from '@playwright/test';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { apiCall, signUpPastWelcome } from './http';
import { dragView } from './layout';
import { startCloudServer, uiRoot, type RunningServer } from './servers';

const match = readFileSync(resolve(uiRoot, '../data/samples/WorldChamp1886.pgn'), 'utf8')
  .split(/(?=\[Event )/)
  .filter((g) => g.trim())
  .slice(0, 6);

let server: RunningServer;
let token = '';
let collectionId = '';
let gameId = '';

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  server = await startCloudServer();
  token = await signUpPastWelcome(server.baseUrl, {
    name: 'Joana Ferrer',
    email: 'joana@example.org',
    password: 'alfil-c4-f7-1886',
  });
  const api = <T>(path: string, init: { method?: string; body?: unknown } = {}) =>
    apiCall<T>(server.baseUrl, path, { ...init, token });
  ({ id: collectionId } = await api<{ id: string }>('/collections', {
    method: 'POST',
    body: { name: 'Match 1886' },
  }));
  for (const pgn of match)
    await api(`/collections/${collectionId}/import-one`, { method: 'POST', body: { pgn } });
  const list = await api<{ games: { id: string; moveCount?: number }[] }>(
    `/collections/${collectionId}/games`,
  );
  gameId = String(list.games[0]!.id);
});
test.afterAll(async () => {
  await server?.stop();
});

async function signedIn(page: Page) {
  await page.addInitScript((t) => localStorage.setItem('token', t), token);
}

const inView = async (page: Page, testId: string) => {
  const box = (await page.getByTestId(testId).boundingBox())!;
  const { width, height } = page.viewportSize()!;
  return box.x >= 0 && box.y >= 0 && box.x + box.width <= width && box.y + box.height <= height;
};
const pageScrollsSideways = (page: Page) =>
  page.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth);

const savedRecord = () => apiCall<Record<string, unknown>>(server.baseUrl, '/auth/preferences', { token });

const SIZES = [
  { width: 1100, height: 700 },
  { width: 1440, height: 900 },
  { width: 1920, height: 1080 },
];

test('the board fits each window with its controls in view, and the game list uses the width', async ({
  page,
}, info) => {
  await signedIn(page);
  const boards: number[] = [];
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.goto(`${server.baseUrl}/games/${gameId}`);
    const board = page.getByTestId('board');
    await expect(board).toBeVisible();
    await expect(board).toHaveAttribute('aria-label', /starting position, White to move/);
    // The size settles once the page measured its room.
    await expect
      .poll(async () => {
        const box = (await board.boundingBox())!;
        return box.width === box.height && box.width % 8 === 0 && box.width > 400;
      }, `${size.width}×${size.height}`)
      .toBe(true);
    for (const id of ['nav-start', 'nav-previous', 'nav-next', 'nav-end', 'nav-flip']) {
      expect(await inView(page, id), `${id} at ${size.width}×${size.height}`).toBe(true);
      await expect(page.getByTestId(id).locator('svg')).toHaveCount(1);
    }
    expect(await pageScrollsSideways(page)).toBe(false);
    // The typed-move field stands under the board, no wider; the header's buttons keep one line.
    const boardBox = (await board.boundingBox())!;
    const field = (await page.getByTestId('move-input').boundingBox())!;
    expect(field.x).toBeGreaterThanOrEqual(boardBox.x - 1);
    expect(field.x + field.width, `move field at ${size.width}`).toBeLessThanOrEqual(
      boardBox.x + boardBox.width + 1,
    );
    const infoButton = (await page.getByTestId('info-button').boundingBox())!;
    const more = (await page.getByTestId('more-actions').boundingBox())!;
    expect(more.height, `"More actions" at ${size.width}`).toBeLessThanOrEqual(infoButton.height + 1);
    // The title's result is never broken over two lines ("1-" and "0").
    const resultLines = await page
      .getByTestId('game-title')
      .locator('.vk-result')
      .evaluate((span) => span.getClientRects().length);
    expect(resultLines, `result at ${size.width}`).toBe(1);
    boards.push((await board.boundingBox())!.width);
    await page.screenshot({ path: info.outputPath(`game-${size.width}x${size.height}.png`) });

    await page.goto(`${server.baseUrl}/collections/${collectionId}`);
    await expect(page.getByTestId('game-row')).toHaveCount(match.length);
    for (const column of ['white', 'black', 'result', 'date', 'eco', 'moves']) {
      const box = (await page.locator(`th[data-column=${column}]`).boundingBox())!;
      expect(box.x + box.width, `${column} at ${size.width}`).toBeLessThanOrEqual(size.width);
    }
    expect(await pageScrollsSideways(page)).toBe(false);
    // The search field shows its whole hint; Previous, the page and Next stand together.
    const search = page.getByTestId('games-search');
    const hint = await search.evaluate((input: HTMLInputElement) => {
      const style = getComputedStyle(input);
      const context = document.createElement('canvas').getContext('2d')!;
      context.font = `${style.fontSize} ${style.fontFamily}`;
      const padding = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
      return { needs: context.measureText(input.placeholder).width + padding, has: input.clientWidth };
    });
    expect(hint.has, `search hint at ${size.width}`).toBeGreaterThanOrEqual(hint.needs);
    // The filters stand one after the other, not spread over the row.
    const searchBox = (await search.boundingBox())!;
    const result = (await page.getByRole('combobox', { name: 'Result' }).boundingBox())!;
    expect(result.x - (searchBox.x + searchBox.width), `filters at ${size.width}`).toBeLessThanOrEqual(16);
    const [prev, pageInfo, next] = await Promise.all(
      ['page-prev', 'page-info', 'page-next'].map(async (id) => (await page.getByTestId(id).boundingBox())!),
    );
    expect(pageInfo!.x - (prev!.x + prev!.width)).toBeLessThanOrEqual(16);
    expect(next!.x - (pageInfo!.x + pageInfo!.width)).toBeLessThanOrEqual(16);
    // The last row's menu opens whole inside the window and adds no scrollbar to the table.
    await page.getByTestId('row-menu').last().click();
    const menu = page.getByRole('menu');
    await expect(menu).toBeVisible();
    const menuBox = (await menu.boundingBox())!;
    expect(menuBox.y).toBeGreaterThanOrEqual(0);
    expect(menuBox.y + menuBox.height).toBeLessThanOrEqual(size.height);
    expect(menuBox.x + menuBox.width).toBeLessThanOrEqual(size.width);
    expect(
      await page.locator('.vk-table-scroll').evaluate((el) => el.scrollHeight > el.clientHeight + 1),
    ).toBe(false);
    await page.screenshot({ path: info.outputPath(`list-${size.width}x${size.height}.png`) });
    await page.keyboard.press('Escape');
    await expect(menu).toHaveCount(0);

    await page.goto(`${server.baseUrl}/`);
    await expect(page.getByTestId('collection-item').first()).toBeVisible();
    expect(await pageScrollsSideways(page)).toBe(false);
    await page.screenshot({ path: info.outputPath(`home-${size.width}x${size.height}.png`) });
  }
  // A larger window gives a larger board.
  expect(boards[0]!).toBeLessThan(boards[1]!);
  expect(boards[1]!).toBeLessThan(boards[2]!);
});

test('the board keeps the size it was dragged to, on every device, within the room', async ({
  page,
  browser,
}) => {
  const savedSize = async () => (await savedRecord()).boardSize;
  await signedIn(page);
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(`${server.baseUrl}/games/${gameId}`);
  const board = page.getByTestId('board');
  await expect.poll(async () => (await board.boundingBox())!.width).toBeGreaterThan(480);
  const fitted = (await board.boundingBox())!.width;
  const handle = (await page.getByTestId('board-resize').boundingBox())!;
  await page.mouse.move(handle.x + 8, handle.y + 8);
  await page.mouse.down();
  await page.mouse.move(handle.x + 8 - 160, handle.y + 8 - 160, { steps: 5 });
  await page.mouse.up();
  await expect.poll(async () => (await board.boundingBox())!.width).toBe(fitted - 160);
  // The size is the user's: kept in the preferences record, not in this window.
  await expect.poll(savedSize).toBe(fitted - 160);
  await page.reload();
  await expect.poll(async () => (await board.boundingBox())!.width).toBe(fitted - 160);

  // Another device, with nothing stored but the session: the same size; a smaller window still
  // keeps the board inside its room and the controls in view.
  const other = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  await signedIn(other);
  await other.goto(`${server.baseUrl}/games/${gameId}`);
  const otherBoard = other.getByTestId('board');
  await expect.poll(async () => (await otherBoard.boundingBox())!.width).toBe(fitted - 160);
  await page.getByTestId('board-resize').dblclick();
  await expect.poll(async () => (await board.boundingBox())!.width).toBe(fitted);
  await expect.poll(savedSize).toBe(0);

  await apiCall(server.baseUrl, '/auth/preferences', {
    method: 'PATCH',
    token,
    body: { ...(await savedRecord()), boardSize: 2000 },
  });
  await other.setViewportSize({ width: 1100, height: 700 });
  await other.reload();
  await expect
    .poll(async () => {
      const box = (await otherBoard.boundingBox())!;
      return box.width === box.height && box.width % 8 === 0 && box.width < 700;
    })
    .toBe(true);
  for (const id of ['nav-start', 'nav-end', 'board-resize']) expect(await inView(other, id), id).toBe(true);
  await other.close();
  await apiCall(server.baseUrl, '/auth/preferences', {
    method: 'PATCH',
    token,
    body: { ...(await savedRecord()), boardSize: 0 },
  });
});

test('a game opened, stepped through, played and commented with the keyboard alone', async ({ page }) => {
  await signedIn(page);
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(`${server.baseUrl}/collections/${collectionId}`);
  await expect(page.getByTestId('game-row')).toHaveCount(match.length);

  // Tab to the first game's row and open it.
  const firstRow = page.getByTestId('game-row').first();
  for (let i = 0; i < 60 && !(await firstRow.evaluate((r) => r === document.activeElement)); i++)
    await page.keyboard.press('Tab');
  await expect(firstRow).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(page).toHaveURL(/\/games\/\d+/);
  const game = page.getByTestId('game-page');
  const board = page.getByTestId('board');
  const moves = page.getByTestId('move');
  const current = page.locator('.vk-move.vk-current');
  await expect(moves.first()).toContainText('e4');
  const count = await moves.count();
  const text = async (i: number) => (await moves.nth(i).innerText()).trim();

  await page.keyboard.press('End');
  await expect(current).toHaveText(await text(count - 1));
  await expect(board).toHaveAttribute(
    'aria-label',
    /^Board: after (\d+\. \S+, Black|\d+… \S+, White) to move$/,
  );
  await page.keyboard.press('ArrowLeft');
  await expect(current).toHaveText(await text(count - 2));
  await page.keyboard.press('Home');
  await expect(game).toHaveAttribute('data-current', '');
  await expect(board).toHaveAttribute('aria-label', 'Board: starting position, White to move');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await expect(current).toHaveText(await text(1));

  // The wheel over the board steps one move per notch.
  const box = (await board.boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, 100);
  await expect(current).toHaveText(await text(2));
  await page.mouse.wheel(0, -200);
  await expect(current).toHaveText(await text(0));

  // Play a move by keyboard from the start: a wrong one is refused and says so, 1.d4 is added
  // beside the game's 1.e4.
  await page.keyboard.press('Home');
  const input = page.getByTestId('move-input');
  for (let i = 0; i < 40 && !(await input.evaluate((el) => el === document.activeElement)); i++)
    await page.keyboard.press('Tab');
  await expect(input).toBeFocused();
  await page.keyboard.type('d5');
  await page.keyboard.press('Enter');
  await expect(page.locator('.vk-move-input [role=alert]')).toHaveText(
    '“d5” is not a legal move in this position.',
  );
  await page.keyboard.press('Control+A');
  await page.keyboard.type('d4');
  await page.keyboard.press('Enter');
  await expect(input).toHaveValue('');
  await expect(current).toHaveText(/d4/);
  await expect(moves).toHaveCount(count + 1);
  // Assistive technology reads the list move by move, the current one marked.
  const list = page.getByRole('list', { name: 'Moves of the game' });
  await expect(list.getByRole('listitem', { name: '1. d4' })).toHaveAttribute('aria-current', 'true');
  await expect(list.getByRole('listitem', { name: '1. e4' })).not.toHaveAttribute('aria-current');

  // A comment on that move: Ctrl+A from the board's keys, Ctrl+Enter saves.
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Control+a');
  await expect(page.getByTestId('comment-dialog')).toBeVisible();
  await page.keyboard.type('Played from the keyboard');
  await page.keyboard.press('Control+Enter');
  await expect(page.getByTestId('comment-dialog')).toBeHidden();
  await expect(page.getByTestId('notation')).toContainText('Played from the keyboard');
  await expect(list.getByRole('listitem').filter({ hasText: 'Played from the keyboard' })).toHaveCount(1);

  // The page with a variation and a comment passes the accessibility scan.
  const { violations } = await new AxeBuilder({ page }).analyze();
  expect(
    violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`),
  ).toEqual([]);
});

test('in the dark theme home, collection, game page and settings pass the accessibility scan', async ({
  page,
}, info) => {
  test.setTimeout(120_000);
  const record = await savedRecord();
  await apiCall(server.baseUrl, '/auth/preferences', {
    method: 'PATCH',
    token,
    body: { ...record, theme: 'dark' },
  });
  await signedIn(page);
  await page.setViewportSize({ width: 1440, height: 900 });
  const findings = async (where: string) => {
    await expect(page.locator('html'), where).toHaveAttribute('data-theme', 'dark');
    const { violations } = await new AxeBuilder({ page }).analyze();
    return violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${where} ${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  };
  const found: string[] = [];

  await page.goto(`${server.baseUrl}/`);
  await expect(page.getByTestId('collection-item').first()).toBeVisible();
  found.push(...(await findings('home')));

  await page.goto(`${server.baseUrl}/collections/${collectionId}`);
  await expect(page.getByTestId('game-row')).toHaveCount(match.length);
  found.push(...(await findings('collection')));

  // The game the keyboard journey gave a variation and a comment, its variation move current,
  // an engine's lines and the bar beside the board drawn.
  await page.goto(`${server.baseUrl}/games/${gameId}`);
  const list = page.getByRole('list', { name: 'Moves of the game' });
  await list.getByRole('listitem', { name: '1. d4' }).click();
  await expect(list.getByRole('listitem', { name: '1. d4' })).toHaveAttribute('aria-current', 'true');
  // The built-in engine switched on in the engines' view, which then goes right of the moves.
  await page.getByTestId('view-engine').click();
  await page.getByTestId('engine-switch-wasm').click();
  await page.getByTestId('view-engine').click({ button: 'right' });
  await page.getByTestId('layout-menu-right').click();
  await expect(page.getByTestId('panel-right')).toHaveAttribute('data-view', 'engine');
  await expect(page.getByTestId('panel-centre')).toHaveAttribute('data-view', 'moves');
  await expect(page.getByTestId('board-eval-bar')).toBeVisible();
  // The pressed switch is filled with the engine's colour: its icon takes the text's, not that one.
  const [icon, fill] = await page
    .getByTestId('engine-switch-wasm')
    .evaluate((b) => [
      getComputedStyle(b.querySelector('.vk-engine-kind')!).color,
      getComputedStyle(b).backgroundColor,
    ]);
  expect(icon).not.toBe(fill);
  await expect(page.getByTestId('engine-line').first()).toBeVisible({ timeout: 45_000 });
  found.push(...(await findings('game')));
  await page.screenshot({ path: info.outputPath('game-dark-1440x900.png') });
  await page.getByTestId('engine-switch-wasm').click();

  await page.goto(`${server.baseUrl}/settings`);
  await expect(page.getByRole('heading', { level: 1 })).toBeVisible();
  found.push(...(await findings('settings')));
  await apiCall(server.baseUrl, '/auth/preferences', { method: 'PATCH', token, body: record });
  expect(found).toEqual([]);
});

test("the game page's panels are dragged, placed from a menu, resized, shown in the centre and kept", async ({
  page,
}) => {
  await signedIn(page);
  await page.setViewportSize({ width: 1600, height: 1000 });
  await page.goto(`${server.baseUrl}/games/${gameId}`);
  const centre = page.getByTestId('panel-centre');
  await expect(centre).toHaveAttribute('data-view', 'moves');
  await dragView(page, 'ref', { x: 0.2, y: 0.5 });
  await expect(page.getByTestId('panel-left')).toHaveAttribute('data-view', 'ref');
  await expect(page.getByTestId('panel-left').getByTestId('ref-explorer')).toBeVisible();
  await page.getByTestId('view-rep').click({ button: 'right' });
  await page.getByTestId('layout-menu-bottom').click();
  await expect(page.getByTestId('panel-bottom')).toHaveAttribute('data-view', 'rep');
  await expect(page.getByTestId('view-rep')).toHaveClass(/vk-placed/);
  await page.getByTestId('resize-bottom').focus();
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  await expect(page.getByTestId('resize-bottom')).toHaveAttribute('aria-valuenow', '49');
  // The moves stay in the centre beside both panels.
  await expect(centre.getByTestId('notation')).toContainText('1.');

  // "In the centre" shows the reference panel there; its place stands empty meanwhile.
  await page.getByTestId('view-ref').click({ button: 'right' });
  await page.getByTestId('layout-menu-centre').click();
  await expect(centre).toHaveAttribute('data-view', 'ref');
  await expect(page.getByTestId('panel-left')).toHaveCount(0);
  await page.getByTestId('view-moves').click();
  await expect(page.getByTestId('panel-left')).toHaveAttribute('data-view', 'ref');

  await page.reload();
  await expect(page.getByTestId('panel-left')).toHaveAttribute('data-view', 'ref');
  await expect(page.getByTestId('panel-bottom')).toHaveAttribute('data-view', 'rep');
  await expect(page.getByTestId('resize-bottom')).toHaveAttribute('aria-valuenow', '49');
  await expect(centre).toHaveAttribute('data-view', 'moves');
  // Ctrl/Cmd-click takes a view out of its place; the centre keeps the moves.
  await page.getByTestId('view-rep').click({ modifiers: ['ControlOrMeta'] });
  await expect(page.getByTestId('panel-bottom')).toHaveCount(0);
  await expect(centre).toHaveAttribute('data-view', 'moves');
  await page.reload();
  await expect(page.getByTestId('panel-left')).toHaveAttribute('data-view', 'ref');
  await expect(page.getByTestId('panel-bottom')).toHaveCount(0);
});

test('the older single side panel becomes the arrangement once, and closing it sticks', async ({ page }) => {
  await signedIn(page);
  await page.setViewportSize({ width: 1600, height: 1000 });
  await page.addInitScript(() => {
    if (sessionStorage.getItem('seeded')) return;
    sessionStorage.setItem('seeded', '1');
    localStorage.setItem('vkGameSplitPanel', 'rep');
    localStorage.setItem('vkGameSplitPlace', 'below');
  });
  await page.goto(`${server.baseUrl}/games/${gameId}`);
  const bottom = page.getByTestId('panel-bottom');
  await expect(bottom).toHaveAttribute('data-view', 'rep');
  const stored = await page.evaluate(() => [
    localStorage.getItem('vkGamePanels'),
    localStorage.getItem('vkGameSplitPanel'),
    localStorage.getItem('vkGameSplitPlace'),
  ]);
  expect(stored).toEqual([JSON.stringify({ bottom: 'rep' }), null, null]);
  await bottom.getByRole('button', { name: 'Remove the side panel' }).click();
  await expect(bottom).toHaveCount(0);
  await page.reload();
  await expect(page.getByTestId('panel-centre')).toHaveAttribute('data-view', 'moves');
  await expect(bottom).toHaveCount(0);
});

test("the explorer over the user's own games and over a collection searched, the choice kept", async ({
  page,
}) => {
  const api = <T>(path: string, init: { method?: string; body?: unknown } = {}) =>
    apiCall<T>(server.baseUrl, path, { ...init, token });
  const { id: own } = await api<{ id: string }>('/collections', {
    method: 'POST',
    body: { name: 'Own games' },
  });
  await api(`/collections/${own}/my-uses`, { method: 'PATCH', body: { uses: ['my_games'] } });
  await api(`/collections/${own}/import-one`, {
    method: 'POST',
    body: { pgn: '[White "Joana Ferrer"]\n[Black "?"]\n[Result "1-0"]\n\n1. c4 e5 2. Nc3 1-0\n' },
  });
  await signedIn(page);
  await page.setViewportSize({ width: 1600, height: 1000 });
  await page.goto(`${server.baseUrl}/games/${gameId}`);
  const centre = page.getByTestId('panel-centre');
  const explorer = centre.getByTestId('ref-explorer');
  const row = (san: string) => explorer.locator(`tbody[data-move="${san}"]`);

  await page.getByTestId('view-mine').click();
  await expect(explorer).toHaveAttribute('data-scope', 'mine');
  await expect(explorer.locator('.vk-ref-head strong')).toHaveText('My games');
  await expect(row('c4')).toBeVisible();
  await expect(row('d4')).toHaveCount(0);

  // The collection view asks for its collection first.
  await page.getByTestId('view-col').click({ button: 'right' });
  await page.getByTestId('search-collection').click();
  const picker = page.getByTestId('collection-picker');
  await picker.getByRole('searchbox').fill('match');
  await expect(picker.getByTestId('collection-picker-item')).toHaveCount(1);
  await picker.getByTestId('collection-picker-item').click();
  await expect(picker).toHaveCount(0);
  await expect(centre).toHaveAttribute('data-view', 'col');
  await expect(explorer).toHaveAttribute('data-scope', 'collections');
  await expect(explorer.locator('.vk-ref-head strong')).toHaveText('Match 1886');
  await expect(row('d4')).toBeVisible();
  await expect(row('e4')).toBeVisible();
  await expect(row('c4')).toHaveCount(0);
  // A move of the collection's table plays on the board.
  await row('e4').getByRole('button', { name: 'e4', exact: true }).click();
  await expect(page.getByTestId('board')).toHaveAttribute('aria-label', /after 1\. e4/);

  // Kept on this device: after a reload the menu offers it by name, and another one.
  await page.reload();
  expect(await page.evaluate(() => JSON.parse(localStorage.getItem('searchCollection') ?? 'null'))).toEqual({
    id: collectionId,
    name: 'Match 1886',
  });
  await page.getByTestId('view-col').click({ button: 'right' });
  await expect(page.getByTestId('search-collection-shown')).toHaveText('Search in “Match 1886”');
  await page.getByTestId('search-collection-other').click();
  await picker.getByTestId('collection-picker-item').filter({ hasText: 'Own games' }).click();
  await expect(explorer.locator('.vk-ref-head strong')).toHaveText('Own games');
  await expect(row('c4')).toBeVisible();
});

test("the game page's all-in-one view arranges its panels, follows the window's width and gives the earlier arrangement back", async ({
  page,
}) => {
  await signedIn(page);
  // Each page of this file leaves its arrangement: this one starts from none.
  await page.addInitScript(() => {
    if (sessionStorage.getItem('all-in-one-seeded')) return;
    sessionStorage.setItem('all-in-one-seeded', '1');
    for (const key of ['vkGamePanels', 'vkGamePanelSizes', 'vkGameAllInOne']) localStorage.removeItem(key);
  });
  await page.setViewportSize({ width: 1700, height: 1000 });
  await page.goto(`${server.baseUrl}/games/${gameId}`);
  const left = page.getByTestId('panel-left');
  const right = page.getByTestId('panel-right');
  const bottom = page.getByTestId('panel-bottom');
  const allInOne = page.getByTestId('all-in-one');
  const stored = () =>
    page.evaluate(() => ({
      panels: JSON.parse(localStorage.getItem('vkGamePanels') ?? '{}') as Record<string, string>,
      record: localStorage.getItem('vkGameAllInOne'),
    }));

  await dragView(page, 'rep', { x: 0.2, y: 0.5 });
  await expect(left).toHaveAttribute('data-view', 'rep');
  await allInOne.click();
  await expect(allInOne).toHaveAttribute('aria-pressed', 'true');
  await expect(right).toHaveAttribute('data-view', 'ref');
  await expect(bottom).toHaveAttribute('data-view', 'rep');
  await expect(left).toHaveCount(0);
  await expect(page.getByTestId('panel-centre')).toHaveAttribute('data-view', 'moves');
  // The engine goes under the board when there is room for it, else at the top.
  const arranged = (await stored()).panels;
  expect(arranged.board === 'engine' || arranged.top === 'engine').toBe(true);
  await expect.poll(async () => (await savedRecord()).allInOneView).toBe(true);

  // Kept over a reload: the preference is on and the arrangement is the applied one.
  await page.reload();
  await expect(right).toHaveAttribute('data-view', 'ref');
  await expect(bottom).toHaveAttribute('data-view', 'rep');

  // Between 1560 and 1600 pixels the view stays as it is; below 1560 the earlier arrangement comes back
  // and the switch is not offered; wide again, the view is applied again (the preference is still on).
  await page.setViewportSize({ width: 1580, height: 1000 });
  await page.waitForTimeout(400);
  await expect(right).toHaveAttribute('data-view', 'ref');
  await expect(allInOne).toBeVisible();
  await page.setViewportSize({ width: 1500, height: 1000 });
  await expect(left).toHaveAttribute('data-view', 'rep');
  await expect(right).toHaveCount(0);
  await expect(allInOne).toHaveCount(0);
  expect((await stored()).record).toBeNull();
  await page.setViewportSize({ width: 1700, height: 1000 });
  await expect(right).toHaveAttribute('data-view', 'ref');
  await expect(left).toHaveCount(0);

  // Turned off: the arrangement from before, also after a reload.
  await allInOne.click();
  await expect(allInOne).toHaveAttribute('aria-pressed', 'false');
  await expect(left).toHaveAttribute('data-view', 'rep');
  await expect(right).toHaveCount(0);
  await expect(bottom).toHaveCount(0);
  await expect.poll(async () => (await savedRecord()).allInOneView).toBe(false);
  await page.reload();
  await expect(left).toHaveAttribute('data-view', 'rep');
  await expect(right).toHaveCount(0);
  expect(await stored()).toEqual({ panels: { left: 'rep' }, record: null });
});
