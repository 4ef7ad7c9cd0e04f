// The analysis board in a plain browser against a real server: the side it is seen from, moves,
// symbols, comments and drawings kept in the tab's draft across a reload, a failed save that keeps
// everything and stores nothing, and a new entry position that asks before the earlier analysis goes.
import { expect, test, type Page } from '@playwright/test';
import { apiCall, signUpPastWelcome } from './http';
import { dragView } from './layout';
import { startCloudServer, type RunningServer } from './servers';

const owner = { name: 'Rita Vall', email: 'rita@example.org', password: 'alfil-c4-f7-2026' };
const BLACK_TO_MOVE = 'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1';

let server: RunningServer;
let token = '';
let collectionId = '';

const api = <T>(path: string, init: { method?: string; body?: unknown } = {}) =>
  apiCall<T>(server.baseUrl, path, { ...init, token });

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  server = await startCloudServer();
  token = await signUpPastWelcome(server.baseUrl, owner);
  ({ id: collectionId } = await api<{ id: string }>('/collections', {
    method: 'POST',
    body: { name: 'Analyses' },
  }));
});
test.afterAll(async () => {
  await server?.stop();
});

async function open(page: Page, query = '') {
  await page.addInitScript((t) => localStorage.setItem('token', t), token);
  await page.goto(`${server.baseUrl}/tables${query}`);
  await expect(page.getByTestId('tables-page')).toBeVisible();
}

// The centre of a square, on a board seen from either side.
async function square(page: Page, name: string) {
  const box = (await page.getByTestId('board').boundingBox())!;
  const flipped = (await page.getByTestId('tables-page').getAttribute('data-flipped')) === 'true';
  const cell = box.width / 8;
  const file = name.charCodeAt(0) - 97;
  const rank = Number(name[1]);
  const col = flipped ? 7 - file : file;
  const row = flipped ? rank - 1 : 8 - rank;
  return { x: box.x + (col + 0.5) * cell, y: box.y + (row + 0.5) * cell };
}
async function drag(page: Page, from: string, to: string, button: 'left' | 'right' = 'left') {
  const a = await square(page, from);
  const b = await square(page, to);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down({ button });
  await page.mouse.move(b.x, b.y, { steps: 6 });
  await page.mouse.up({ button });
}
const move = (page: Page, text: string) =>
  page
    .getByTestId('move')
    .filter({ hasText: new RegExp(`^${text}`) })
    .first();
const gameCount = async () =>
  (await api<{ games: unknown[] }>(`/collections/${collectionId}/games`)).games.length;

test('a position with Black to move is seen from Black, unless the query says White', async ({ page }) => {
  await open(page, `?fen=${encodeURIComponent(BLACK_TO_MOVE)}&orientation=white`);
  await expect(page.getByTestId('tables-page')).toHaveAttribute('data-flipped', 'false');
  await page.goto(`${server.baseUrl}/tables?fen=${encodeURIComponent(BLACK_TO_MOVE)}&title=Study`);
  await expect(page.getByTestId('tables-page')).toHaveAttribute('data-flipped', 'true');
  await expect(page).toHaveTitle(/^Study/);
  await drag(page, 'e7', 'e5');
  await expect(move(page, '1\\.\\.\\. ?e5|1… ?e5')).toHaveClass(/vk-current/);
});

test('moves, symbols, comments and drawings survive a reload; a failed save keeps them', async ({ page }) => {
  await open(page);
  await drag(page, 'e2', 'e4');
  await drag(page, 'e7', 'e5');
  await expect(move(page, 'e5')).toHaveClass(/vk-current/);
  // Back to 1. e4 and another answer: a variation.
  await move(page, '1\\. ?e4').click();
  await drag(page, 'c7', 'c5');
  await expect(page.getByTestId('notation')).toContainText('(');
  await page.getByTestId('symbol-1').click();
  await page.getByTestId('bar-comment').click();
  await page.getByRole('dialog').locator('textarea').fill('The Sicilian');
  await page.getByRole('dialog').getByRole('button', { name: 'Save' }).click();
  await expect(page.getByTestId('tables-bubble')).toContainText('The Sicilian');
  await drag(page, 'g1', 'f3', 'right');
  const d4 = await square(page, 'd4');
  await page.mouse.click(d4.x, d4.y, { button: 'right' });

  await page.reload();
  await expect(move(page, '1\\.\\.\\. ?c5')).toHaveClass(/vk-current/);
  await expect(move(page, '1\\.\\.\\. ?c5')).toContainText('!');
  await expect(page.getByTestId('notation')).toContainText('The Sicilian');
  const draft = await page.evaluate(() => JSON.parse(sessionStorage.getItem('vkTablesDraft') ?? 'null'));
  // The draft keeps each move with what was said about it; the positions are played again on reading.
  const c5 = (
    draft.moves as [string, string | null, string, number, number, Record<string, unknown>?][]
  ).find((m) => m[2] === 'c7c5')!;
  expect(c5[5]?.boardAnnotations).toEqual({ arrows: [['g1', 'f3', '#34c759']], squares: { d4: '#eb4034' } });
  await expect(page.locator('[data-testid="board"] cg-board square[class*="vk-sq-eb4034-55"]')).toHaveCount(
    1,
  );

  // The server refuses the save: nothing is stored, the board and its draft stay.
  const before = await gameCount();
  await page.route('**/api/collections/*/games', (route) =>
    route.request().method() === 'POST'
      ? route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"internal"}' })
      : route.continue(),
  );
  await page.getByTestId('more-actions').click();
  await page.getByTestId('tables-save').click();
  // The target collection is chosen once the user's collections have come.
  await expect(page.getByTestId('tables-save-target')).not.toHaveValue('');
  await expect(page.getByTestId('tables-save-count')).toContainText('3');
  await page.getByTestId('tables-save-confirm').click();
  await expect(page.getByTestId('dialog-error')).toBeVisible();
  await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
  expect(await gameCount()).toBe(before);
  await expect(move(page, '1\\.\\.\\. ?c5')).toHaveClass(/vk-current/);
  const kept = await page.evaluate(() => JSON.parse(sessionStorage.getItem('vkTablesDraft') ?? 'null'));
  expect(kept.moves).toHaveLength(3);
});

test('another entry position asks before the earlier analysis is dropped', async ({ page }) => {
  await open(page);
  await drag(page, 'd2', 'd4');
  await expect(move(page, '1\\. ?d4')).toHaveClass(/vk-current/);
  // The query changes while the page is open (as a link inside the application would).
  await page.evaluate((fen) => {
    history.pushState({}, '', `/tables?fen=${encodeURIComponent(fen)}`);
    dispatchEvent(new PopStateEvent('popstate'));
  }, BLACK_TO_MOVE);
  await expect(page.getByTestId('tables-earlier')).toBeVisible();
  await page.getByTestId('tables-earlier-keep').click();
  await expect(page).toHaveURL(`${server.baseUrl}/tables`);
  await expect(move(page, '1\\. ?d4')).toBeVisible();

  await page.goto(`${server.baseUrl}/tables?fen=${encodeURIComponent(BLACK_TO_MOVE)}`);
  await page.getByTestId('tables-earlier-drop').click();
  await expect(page.getByTestId('tables-earlier')).toHaveCount(0);
  await expect(page.getByTestId('move')).toHaveCount(0);
  const draft = await page.evaluate(() => sessionStorage.getItem('vkTablesDraft'));
  expect(draft).toBeNull();
});

test('panels dragged, swapped and resized are kept after a reload', async ({ page }) => {
  await page.setViewportSize({ width: 1600, height: 1000 });
  await open(page);
  await dragView(page, 'ref', { x: 0.2, y: 0.5 });
  await expect(page.getByTestId('panel-left')).toHaveAttribute('data-view', 'ref');
  await expect(page.getByTestId('view-ref')).toHaveClass(/vk-placed/);
  await dragView(page, 'rep', { x: 0.5, y: 0.1 });
  await expect(page.getByTestId('panel-top')).toHaveAttribute('data-view', 'rep');
  // The reference panel, coming from the left, takes the top: the repertoire goes to the left.
  await dragView(page, 'ref', { x: 0.5, y: 0.1 });
  await expect(page.getByTestId('panel-top')).toHaveAttribute('data-view', 'ref');
  await expect(page.getByTestId('panel-left')).toHaveAttribute('data-view', 'rep');
  // The keyboard resizes the left panel by 2 at a time.
  await page.getByTestId('resize-left').focus();
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await expect(page.getByTestId('resize-left')).toHaveAttribute('aria-valuenow', '39');

  await page.reload();
  await expect(page.getByTestId('panel-top')).toHaveAttribute('data-view', 'ref');
  await expect(page.getByTestId('panel-left')).toHaveAttribute('data-view', 'rep');
  await expect(page.getByTestId('resize-left')).toHaveAttribute('aria-valuenow', '39');
  // Its menu closes a panel; the centre keeps the moves.
  await page.getByTestId('view-ref').click({ button: 'right' });
  await page.getByTestId('layout-menu-close').click();
  await expect(page.getByTestId('panel-top')).toHaveCount(0);
  await expect(page.getByTestId('panel-centre')).toHaveAttribute('data-view', 'moves');
});

async function pasteText(page: Page, text: string) {
  await page.evaluate((pgn) => {
    const data = new DataTransfer();
    data.setData('text/plain', pgn);
    document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true }));
  }, text);
}

test('pasted games join the board and say what they added', async ({ page }) => {
  await open(page);
  await pasteText(page, '[White "Anna"]\n[Black "Pau"]\n\n1. e4 e5 2. Nf3 Nc6 3. Bb5 *');
  await expect(page.getByText('PGN merged: 5 new moves · 0 annotations updated')).toBeVisible();
  await expect(page.getByTestId('notation')).toContainText('Bb5');
  await expect(page.getByTestId('tables-page')).toContainText('Anna – Pau');
  // The same opening with a comment on 2. Nf3 and another third move, pasted at 2... Nc6.
  await move(page, '2\\.\\.\\. ?Nc6|Nc6').click();
  await pasteText(page, '1. e4 e5 2. Nf3 {Developing} Nc6 3. Bc4 *');
  await expect(page.getByText('PGN merged: 1 new moves · 0 annotations updated')).toBeVisible();
  await expect(page.getByTestId('notation')).toContainText('Bc4');
  // A game that never reaches the board's position, from another start, has no place.
  await pasteText(page, '[FEN "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1"]\n[SetUp "1"]\n\n1. e4 *');
  await expect(page.getByText('The current position does not appear in this game.')).toBeVisible();
});

test('the all-in-one view arranges the panels and gives the earlier arrangement back', async ({ page }) => {
  await page.setViewportSize({ width: 1700, height: 1000 });
  await open(page);
  await dragView(page, 'rep', { x: 0.2, y: 0.5 });
  await expect(page.getByTestId('panel-left')).toHaveAttribute('data-view', 'rep');
  await page.getByTestId('all-in-one').click();
  await expect(page.getByTestId('panel-right')).toHaveAttribute('data-view', 'ref');
  await expect(page.getByTestId('panel-bottom')).toHaveAttribute('data-view', 'rep');
  await expect(page.getByTestId('panel-left')).toHaveCount(0);
  await page.getByTestId('all-in-one').click();
  await expect(page.getByTestId('panel-left')).toHaveAttribute('data-view', 'rep');
  await expect(page.getByTestId('panel-right')).toHaveCount(0);
  // Narrower than 1600 px the switch is not offered.
  await page.setViewportSize({ width: 1500, height: 1000 });
  await expect(page.getByTestId('all-in-one')).toHaveCount(0);
});

test("the board's position becomes an exercise in a new collection", async ({ page }) => {
  test.setTimeout(120_000);
  await open(page, `?fen=${encodeURIComponent('6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1')}`);
  // Shift + right-click on the board opens its menu.
  const e4 = await square(page, 'e4');
  await page.keyboard.down('Shift');
  await page.mouse.click(e4.x, e4.y, { button: 'right' });
  await page.keyboard.up('Shift');
  await page.getByTestId('tables-exercise').click();
  const dialog = page.getByTestId('exercise-dialog');
  await dialog.getByTestId('exercise-target').click();
  await dialog.getByTestId('exercise-new').click();
  await dialog.getByTestId('exercise-new-name').fill('Board tactics');
  await expect(dialog.getByTestId('exercise-create')).toBeEnabled({ timeout: 60_000 });
  await expect(dialog.getByTestId('exercise-move').first()).toContainText('Ra8');
  await dialog.getByTestId('exercise-create').click();
  await expect(dialog.getByTestId('exercise-saved')).toHaveText('Exercise saved to “Board tactics”.');
  const collections = await api<{ id: string; name: string; category: string }[]>('/collections');
  const made = collections.find((c) => c.name === 'Board tactics')!;
  expect(made.category).toBe('tactics');
  const games = await api<{ games: { id: string }[] }>(`/collections/${made.id}/games`);
  const exercise = await api<{ moveSan: string; isMainLine: boolean }[]>(
    `/games/${games.games[0]!.id}/moves`,
  );
  expect(exercise.filter((n) => n.isMainLine).map((n) => n.moveSan)).toEqual(['Ra8#']);
});

test('a view dropped under the board fits under it when there is room', async ({ page }) => {
  await page.setViewportSize({ width: 1300, height: 1250 });
  await open(page);
  const button = (await page.getByTestId('view-rep').boundingBox())!;
  await page.mouse.move(button.x + button.width / 2, button.y + button.height / 2);
  await page.mouse.down();
  await page.mouse.move(button.x + 40, button.y + 40, { steps: 4 });
  const zone = (await page.getByTestId('drop-under').boundingBox())!;
  await page.mouse.move(zone.x + zone.width / 2, zone.y + zone.height / 2, { steps: 6 });
  await page.mouse.up();
  const under = page.getByTestId('panel-board');
  await expect(under).toHaveAttribute('data-view', 'rep');
  // The board leaves the panel its room: both stay inside the window.
  await expect
    .poll(async () => {
      const box = (await under.boundingBox())!;
      return box.y + box.height <= 1250;
    })
    .toBe(true);
  // In a window too short for it, the panel is not shown (and stays placed).
  await page.setViewportSize({ width: 1300, height: 760 });
  await expect(under).toHaveCount(0);
  await expect(page.getByTestId('view-rep')).toHaveClass(/vk-placed/);
});

test('a narrow window shows one view at a time, chosen in "Panels and engines"', async ({ page }) => {
  await page.setViewportSize({ width: 900, height: 900 });
  await open(page);
  await expect(page.getByTestId('view-ref')).toBeHidden();
  await page.getByTestId('tables-panels-menu').click();
  await page.getByRole('menuitem', { name: 'Reference database' }).click();
  await expect(page.getByTestId('panel-centre')).toHaveAttribute('data-view', 'ref');
  await page.getByTestId('tables-panels-menu').click();
  await page.getByRole('menuitem', { name: 'Show/hide game info' }).click();
  await expect(page.getByTestId('info-panel')).toBeVisible();
});

test('saving stores the whole tree as a new game and opens it', async ({ page }) => {
  await open(page);
  await drag(page, 'e2', 'e4');
  await drag(page, 'e7', 'e5');
  await move(page, '1\\. ?e4').click();
  await drag(page, 'c7', 'c5');
  await page.getByTestId('symbol-1').click();
  await drag(page, 'g1', 'f3', 'right');
  await page.getByTestId('bar-comment').click();
  await page.getByRole('dialog').locator('textarea').fill('Sharper');
  await page.getByRole('dialog').getByRole('button', { name: 'Save' }).click();
  const before = await gameCount();

  await page.getByTestId('more-actions').click();
  await page.getByTestId('tables-save').click();
  // The target collection is chosen once the user's collections have come.
  await expect(page.getByTestId('tables-save-target')).not.toHaveValue('');
  await page.getByTestId('tables-save-confirm').click();
  await expect(page).toHaveURL(/\/games\/\d+\?fen=/);
  await expect(page.getByTestId('notation')).toContainText('c5');
  expect(await gameCount()).toBe(before + 1);
  expect(await page.evaluate(() => sessionStorage.getItem('vkTablesDraft'))).toBeNull();

  const gameId = /\/games\/(\d+)/.exec(page.url())![1]!;
  const stored = await api<
    {
      moveSan: string;
      isMainLine: boolean;
      parentId: string | null;
      nag: number | null;
      commentAfter: string | null;
      boardAnnotations: { arrows?: string[][] } | null;
    }[]
  >(`/games/${gameId}/moves`);
  expect(stored.filter((n) => n.isMainLine).map((n) => n.moveSan)).toEqual(['e4', 'e5']);
  const c5 = stored.find((n) => n.moveSan === 'c5')!;
  expect(c5).toMatchObject({ isMainLine: false, nag: 1, commentAfter: 'Sharper' });
  expect(c5.boardAnnotations?.arrows).toEqual([['g1', 'f3', '#34c759']]);
});

test('a tree too large to send is not sent, and the dialog offers the PGN download', async ({ page }) => {
  // Typing and drawing a comment of 2 MiB takes a while on a busy machine.
  test.setTimeout(150_000);
  await open(page);
  await drag(page, 'e2', 'e4');
  await expect(move(page, '1\\. ?e4')).toHaveClass(/vk-current/);
  // A comment of 2 MiB on the move.
  await page.getByTestId('bar-comment').click();
  await page
    .getByRole('dialog')
    .locator('textarea')
    .fill('x'.repeat(2 * 1024 * 1024));
  await page.getByRole('dialog').getByRole('button', { name: 'Save' }).click();
  await expect(page.getByRole('dialog')).toHaveCount(0);
  const before = await gameCount();
  let sent = false;
  await page.route('**/api/collections/*/games', (route) => {
    if (route.request().method() === 'POST') sent = true;
    return route.continue();
  });
  await page.getByTestId('more-actions').click();
  await page.getByTestId('tables-save').click();
  // The target collection is chosen once the user's collections have come.
  await expect(page.getByTestId('tables-save-target')).not.toHaveValue('');
  await page.getByTestId('tables-save-confirm').click();
  await expect(page.getByTestId('dialog-error')).toContainText('too large');
  await expect(page.getByTestId('tables-save-download')).toBeVisible();
  expect(sent).toBe(false);
  expect(await gameCount()).toBe(before);
});
