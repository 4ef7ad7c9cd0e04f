// A player links Debian's Stockfish in the settings of a local server and analyses a game with it
// and the built-in engine at once: lines and arrows from both, threat mode, the best line pasted into
// the notation, and fresh lines after a move while the engines are searching. Then a position becomes
// an exercise whose solution the linked engine finds.
import { expect, test, type Locator, type Page } from '@playwright/test';
import { apiCall } from './http';
import { startCloudServer, startLocalServer, type RunningServer } from './servers';

const player = { name: 'Carla Ferrer', email: 'carla@example.org', password: 'alfil-c4-f7-2026' };
const pgn = `[Event "Casual"]
[White "Carla Ferrer"]
[Black "Pau Mas"]
[Result "*"]

1. e4 e5 2. Nf3 Nc6 3. Bc4 Bc5 *
`;

let cloud: RunningServer;
let local: RunningServer;
let token = '';
let gameId = '';

const call = <T>(base: string, path: string, init: { method?: string; body?: unknown } = {}) =>
  apiCall<T>(base, path, { ...init, token });
const api = <T>(path: string, init?: { method?: string; body?: unknown }) =>
  call<T>(local.baseUrl, path, init);

interface Node {
  id: string;
  parentId: string | null;
  moveSan: string;
  moveUci: string;
  isMainLine: boolean;
}
const moves = () => api<Node[]>(`/games/${gameId}/moves`);

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(240_000);
  cloud = await startCloudServer();
  local = await startLocalServer(cloud.baseUrl);
  await call(cloud.baseUrl, '/auth/register', {
    method: 'POST',
    body: { ...player, website: '', lang: 'en' },
  });
  ({ token } = await api<{ token: string }>('/auth/login', {
    method: 'POST',
    body: { login: player.email, username: player.email, password: player.password },
  }));
  await api('/onboarding/skip', { method: 'POST' }).catch(() => {});
  const { id } = await api<{ id: string }>('/collections', { method: 'POST', body: { name: 'Analysis' } });
  await api(`/collections/${id}/import-one`, { method: 'POST', body: { pgn } });
  const list = await api<{ games: { id: string }[] }>(`/collections/${id}/games`);
  gameId = String(list.games[0]!.id);
});
test.afterAll(async () => {
  await local?.stop();
  await cloud?.stop();
});

async function signedIn(page: Page) {
  await page.addInitScript((t) => localStorage.setItem('token', t), token);
}

// The moves shown for a slot's first line, once it has a score.
const firstLine = (slot: Locator) => slot.getByTestId('engine-line').first();

// The engines' view, shown in the centre to switch engines on, placed under the moves (as wide as
// the panel area) from its button's menu: the centre goes back to the moves.
async function enginesUnderMoves(page: Page) {
  await page.getByTestId('view-engine').click({ button: 'right' });
  await page.getByTestId('layout-menu-bottom').click();
  await expect(page.getByTestId('panel-bottom')).toHaveAttribute('data-view', 'engine');
  await expect(page.getByTestId('panel-centre')).toHaveAttribute('data-view', 'moves');
}

test("Debian's Stockfish is linked in the settings' engine area", async ({ page }) => {
  await signedIn(page);
  await page.goto(`${local.baseUrl}/settings`);
  await page.getByTestId('settings-tab-engine').click();
  const area = page.getByTestId('engine-settings');
  // A browser has no host file dialog: the path is typed.
  await expect(area.getByTestId('engine-path')).toBeVisible();
  await expect(area.getByTestId('engine-choose')).toHaveCount(0);
  await area.getByTestId('engine-path').fill('/usr/games/stockfish');
  await area.getByTestId('engine-path').press('Tab');
  await area.getByRole('button', { name: 'Link', exact: true }).last().click();
  await expect(area.getByTestId('linked-engine')).toContainText('/usr/games/stockfish');
  const linked = await api<{ engines: { id: string; path: string }[] }>('/engines');
  expect(linked.engines.map((e) => e.path)).toEqual(['/usr/games/stockfish']);
  await expect(area.getByTestId(`engine-row-local:${linked.engines[0]!.id}`)).toBeVisible();

  // The built-in engine's options read in words, each with the engine's own name beside it.
  await area.getByTestId('engine-row-wasm').getByRole('button', { name: 'Settings' }).click();
  await expect(area.getByTestId('engine-row-settings-wasm').getByTestId('engine-option-label')).toHaveText(
    ['Threads', 'Transposition table (MB) Hash', 'Lines MultiPV', 'Skill level Skill Level'],
    { timeout: 30_000 },
  );
});

test('two engines analyse the game: lines, arrows, threat mode, a pasted line, a new position, the name menu and the narrow strip', async ({
  page,
}) => {
  test.setTimeout(150_000);
  const linkedId = `local:${(await api<{ engines: { id: string }[] }>('/engines')).engines[0]!.id}`;
  await signedIn(page);
  await page.goto(`${local.baseUrl}/games/${gameId}`);
  await expect(page.getByTestId('notation')).toContainText('Bc5');
  // At the end of the game: White to move, move 4.
  await page.keyboard.press('ArrowDown');
  await expect(page.locator('.vk-move.vk-current')).toContainText('Bc5');

  // Nothing runs and no panel is drawn until an engine is switched on in the engines' view.
  await expect(page.getByTestId('engine-panel')).toHaveCount(0);
  await page.getByTestId('view-engine').click();
  await expect(page.getByTestId('engine-panel')).toHaveCount(0);
  await page.getByTestId('engine-switch-wasm').click();
  await page.getByTestId(`engine-switch-${linkedId}`).click();
  await enginesUnderMoves(page);
  await expect(page.getByTestId('engine-switch-wasm')).toHaveAttribute('aria-pressed', 'true');
  const builtin = page.getByTestId('engine-slot-wasm');
  const linked = page.getByTestId(`engine-slot-${linkedId}`);
  await expect(builtin.getByTestId('engine-where')).toHaveText('in the browser');
  await expect(linked.getByTestId('engine-slot-header')).toContainText(/Stockfish \d/);
  await expect(linked.getByTestId('engine-where')).toHaveText('on this computer');
  // Two engines of the same name: each switch says where its engine runs.
  await expect(page.getByTestId('engine-switch-wasm')).toHaveText(/Stockfish · in the browser$/);
  await expect(page.getByTestId(`engine-switch-${linkedId}`)).toHaveText(/ · on this computer$/);
  await expect(page.getByTestId('engine-threat')).toHaveText(/Threat/);
  for (const slot of [builtin, linked]) {
    await expect(firstLine(slot)).toContainText(/^1\.[+-]\d+\.\d\d4\./, { timeout: 45_000 });
    await expect(slot.getByTestId('engine-line')).toHaveCount(3, { timeout: 30_000 });
  }
  const arrows = page.getByTestId('engine-arrow');
  await expect(arrows).toHaveCount(2);
  expect((await arrows.evaluateAll((gs) => gs.map((g) => g.getAttribute('data-key')))).sort()).toEqual(
    [linkedId, 'wasm'].sort(),
  );
  expect(await arrows.evaluateAll((gs) => gs.map((g) => g.getAttribute('data-dashed')))).toEqual([
    'false',
    'false',
  ]);

  // The header's controls hold still while the lines change under them, inside the panel.
  const removeLine = builtin.getByRole('button', { name: 'Remove a line' });
  const places = new Set<string>();
  for (let i = 0; i < 15; i++) {
    const box = (await removeLine.boundingBox())!;
    places.add(`${Math.round(box.x)},${Math.round(box.y)}`);
    await page.waitForTimeout(100);
  }
  expect([...places]).toHaveLength(1);
  const panelBox = (await page.getByTestId('engine-panel').boundingBox())!;
  const [x] = [...places][0]!.split(',').map(Number);
  expect(x!).toBeLessThan(panelBox.x + panelBox.width);

  // A line less on the built-in engine: its search restarts with two.
  await removeLine.click();
  await expect(builtin.getByTestId('engine-line-count')).toHaveText('2');
  await expect(builtin.getByTestId('engine-line')).toHaveCount(2, { timeout: 30_000 });

  // Threat mode: the same placement with Black to move; dashed arrows, and no pasting.
  await page.keyboard.press('x');
  await expect(page.getByTestId('engine-threat')).toHaveAttribute('aria-pressed', 'true');
  await expect(page.getByTestId('engine-threat-side')).toHaveText('black to move');
  await expect(firstLine(linked)).toContainText(/^1\.[+-]\d+\.\d\d4…/, { timeout: 45_000 });
  await expect
    .poll(() => arrows.evaluateAll((gs) => gs.map((g) => g.getAttribute('data-dashed'))), { timeout: 45_000 })
    .toEqual(['true', 'true']);
  await firstLine(linked).click({ button: 'right' });
  await expect(page.getByTestId('engine-line-menu')).toHaveCount(0);
  await page.getByTestId('engine-threat').click();
  await expect(page.getByTestId('engine-threat')).toHaveAttribute('aria-pressed', 'false');
  await expect(firstLine(linked)).toContainText(/^1\.[+-]\d+\.\d\d4\./, { timeout: 45_000 });

  // The best line pasted at the current move continues the game with its moves.
  const before = await moves();
  const last = before.find((n) => n.moveSan === 'Bc5')!;
  await expect(firstLine(builtin)).toContainText(/4\.\S+ \S+ 5\./, { timeout: 45_000 });
  await firstLine(builtin).click({ button: 'right' });
  await page.getByTestId('engine-paste-one').click();
  await expect
    .poll(async () => (await moves()).length, { timeout: 20_000 })
    .toBeGreaterThan(before.length + 2);
  const after = await moves();
  const added = after.filter((n) => !before.some((b) => b.id === n.id));
  const first = added.find((n) => n.parentId === last.id)!;
  expect(first.isMainLine).toBe(true);
  // Each pasted move follows the one before it, in one line.
  expect(
    added.filter((n) => n.parentId !== last.id).every((n) => added.some((m) => m.id === n.parentId)),
  ).toBe(true);
  await expect(page.getByTestId('notation')).toContainText(`4.${first.moveSan}`);

  // A new position while both search: each slot's lines start again from that position.
  await page.getByTestId('nav-start').click();
  await page.keyboard.press('ArrowRight');
  await expect(page.locator('.vk-move.vk-current')).toContainText('e4');
  for (const slot of [builtin, linked])
    await expect(firstLine(slot)).toContainText(/^1\.[+-]\d+\.\d\d1…/, { timeout: 45_000 });
  await expect(arrows).toHaveCount(2);

  // The first engine's bar stands upright beside the board, as tall as the board, with the score.
  const besideBoard = page.getByTestId('board-eval-bar');
  await expect(besideBoard).toHaveAttribute('aria-valuetext', /^[-+#]/);
  const boardBox = (await page.getByTestId('board').boundingBox())!;
  const barBox = (await besideBoard.boundingBox())!;
  expect(barBox.x).toBeGreaterThanOrEqual(boardBox.x + boardBox.width);
  expect(Math.abs(barBox.height - boardBox.height)).toBeLessThanOrEqual(2);

  // The engine name menu switches the evaluation bars off for every slot and beside the board.
  const bars = page.getByTestId('engine-panel').getByRole('meter', { name: 'Evaluation' });
  await expect(bars).toHaveCount(2);
  await builtin.getByTestId('engine-slot-header').click({ button: 'right' });
  await page.getByTestId('engine-menu-evalbar').click();
  await expect(bars).toHaveCount(0);
  await expect(besideBoard).toHaveCount(0);

  // On a narrow window the engines also show as a strip under the board, first moves in bold.
  await page.setViewportSize({ width: 800, height: 1000 });
  const strip = page.getByTestId('engine-strip');
  await expect(strip.getByTestId('engine-strip-wasm').locator('b').last()).toHaveText(/^1…[A-Za-z]/);
  await expect(strip.getByTestId(`engine-strip-${linkedId}`)).toContainText(/1…\S+ 2\./);
  await expect(strip.getByRole('meter')).toHaveAttribute('aria-label', /^Evaluation: [-+#]/);
});

test('engine lines are written in the figurine notation the user chose', async ({ page }) => {
  test.setTimeout(90_000);
  const stored = await api<Record<string, unknown>>('/auth/preferences');
  await api('/auth/preferences', {
    method: 'PATCH',
    body: { ...stored, notation: 'figurine', figurineSet: 'noto-outline' },
  });
  try {
    await signedIn(page);
    await page.goto(`${local.baseUrl}/games/${gameId}`);
    await expect(page.getByTestId('notation')).toContainText('c5');
    await page.keyboard.press('ArrowDown');
    await page.getByTestId('view-engine').click();
    await page.getByTestId('engine-switch-wasm').click();
    const moves = page
      .getByTestId('engine-slot-wasm')
      .getByTestId('engine-line')
      .first()
      .locator('.vk-engine-moves');
    // Sixteen plies of a middlegame without a piece move do not happen: the signs must show.
    await expect(moves).toContainText(/[♔♕♖♗♘]/, { timeout: 45_000 });
    expect(await moves.textContent()).not.toMatch(/[KQRBN♚♛♜♝♞]/);
    await expect(moves).toHaveCSS('font-family', /^"Vesklar Figurines Noto"/);

    await page.setViewportSize({ width: 800, height: 1000 });
    const strip = page.getByTestId('engine-strip-wasm').locator('.vk-strip-moves');
    await expect(strip).toContainText(/^\d+[.…]\S/);
    expect(await strip.textContent()).not.toMatch(/[KQRBN]/);
    await expect(strip).toHaveCSS('font-family', /^"Vesklar Figurines Noto"/);
  } finally {
    await api('/auth/preferences', { method: 'PATCH', body: stored });
  }
});

test("a position becomes an exercise with the linked engine's line as its solution", async ({ page }) => {
  test.setTimeout(150_000);
  await signedIn(page);
  await page.goto(`${local.baseUrl}/games/${gameId}`);
  await expect(page.getByTestId('notation')).toContainText('Bc5');
  const bc5 = (await moves()).find((n) => n.moveSan === 'Bc5')!;
  await page.locator(`[data-node="${bc5.id}"]`).click({ button: 'right' });
  await page.getByTestId('menu-exercise').click();
  const dialog = page.getByTestId('exercise-dialog');
  // No engine is on in the panel: the engine of this computer is ranked first, searching to depth 26.
  await expect(dialog.getByTestId('exercise-status')).toContainText(/Stockfish.*depth \d+\/26/, {
    timeout: 45_000,
  });
  await dialog.getByTestId('exercise-target').click();
  await dialog.getByTestId('exercise-new').click();
  await expect(dialog.getByTestId('exercise-create')).toBeDisabled();
  await dialog.getByTestId('exercise-new-name').fill('  Italian ideas ');
  // Saving waits for depth 12; the default solution is five plies, and a click cuts it to three.
  await expect(dialog.getByTestId('exercise-create')).toBeEnabled({ timeout: 60_000 });
  const solution = dialog.getByTestId('exercise-move');
  await expect(solution.nth(4)).toHaveClass('vk-solution-last');
  await solution.nth(2).click();
  await expect(solution.nth(2)).toHaveClass('vk-solution-last');
  await expect(solution.nth(3)).toHaveClass('vk-solution-after');
  // The engine keeps searching and each new best line replaces the shown one: read the moves and
  // press the button in one task of the page, so that the saved line is the one that was read.
  const saved = await dialog.evaluate((el) => {
    const inSolution = [...el.querySelectorAll('[data-testid="exercise-move"]')].filter(
      (b) => !b.classList.contains('vk-solution-after'),
    );
    el.querySelector<HTMLButtonElement>('[data-testid="exercise-create"]')!.click();
    return inSolution.map((b) => b.textContent ?? '');
  });
  await expect(dialog.getByTestId('exercise-saved')).toHaveText('Exercise saved to “Italian ideas”.');

  const collections = await api<{ id: string; name: string; category: string }[]>('/collections');
  const made = collections.find((c) => c.name === 'Italian ideas')!;
  expect(made.category).toBe('tactics');
  const games = await api<{ games: { id: string }[] }>(`/collections/${made.id}/games`);
  expect(games.games).toHaveLength(1);
  const exercise = await api<Node[]>(`/games/${games.games[0]!.id}/moves`);
  expect(exercise.filter((n) => n.isMainLine).map((n) => n.moveSan)).toEqual(
    saved.map((text) => text.replace(/^\d+[.…]/, '')),
  );

  // The same position again, into the collection now remembered: it is already there.
  await dialog.getByTestId('exercise-back').click();
  await page.locator(`[data-node="${bc5.id}"]`).click({ button: 'right' });
  await page.getByTestId('menu-exercise').click();
  await expect(dialog.getByTestId('exercise-target')).toContainText('Italian ideas · Tactics');
  await expect(dialog.getByTestId('exercise-create')).toBeEnabled({ timeout: 60_000 });
  await dialog.getByTestId('exercise-create').click();
  await expect(dialog.getByTestId('exercise-saved')).toHaveText(
    'This position was already an exercise in “Italian ideas”.',
  );
});
