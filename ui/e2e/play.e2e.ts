// A player plays the built-in engine against a real server: a practice position opened by its address
// (the engine moves first), a move, resigning, the verdict, the game kept twice in a collection and
// opened in the editor; then a 3+2 game as Black on the page's clock: increments after every move, the
// flag, and the kept game's time control.
import { expect, test, type Page } from '@playwright/test';
import { clickMoveOn } from './board';
import { apiCall, signUpPastWelcome } from './http';
import { startCloudServer, type RunningServer } from './servers';

const player = { name: 'Pau Ferrer', email: 'pau@example.org', password: 'peo-e4-e5-2026' };

let server: RunningServer;
let token = '';
let collectionId = '';
let scratchId = '';

const api = <T>(path: string, init: { method?: string; body?: unknown } = {}) =>
  apiCall<T>(server.baseUrl, path, { ...init, token });

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  server = await startCloudServer();
  token = await signUpPastWelcome(server.baseUrl, player);
  ({ id: collectionId } = await api<{ id: string }>('/collections', {
    method: 'POST',
    body: { name: 'Engine games' },
  }));
  collectionId = String(collectionId);
  ({ id: scratchId } = await api<{ id: string }>('/collections', {
    method: 'POST',
    body: { name: 'Scratch' },
  }));
});
test.afterAll(async () => {
  await server?.stop();
});

async function signIn(page: Page) {
  await page.addInitScript((t) => localStorage.setItem('token', t), token);
}

const clickMove = (page: Page, from: string, to: string, side: 'white' | 'black') =>
  clickMoveOn(page, page.getByTestId('board'), from, to, side);
const moveCount = (page: Page) => page.getByTestId('play-moves').locator('li:not(.vk-play-note)').count();

async function keep(page: Page, expected: RegExp) {
  await page.getByTestId('play-save').click();
  const dialog = page.getByTestId('play-save-dialog');
  await dialog.getByTestId('play-save-target').selectOption({ label: 'Engine games' });
  await dialog.getByTestId('play-save-confirm').click();
  await expect(dialog).toBeHidden();
  await expect(page.getByText(expected)).toBeVisible();
}

test('a practice position from its address: engine first, a move, resign, keep and open', async ({
  page,
}) => {
  await signIn(page);
  await page.addInitScript(() => localStorage.setItem('vkPracticeLevel', '1'));
  await page.goto(`${server.baseUrl}/play?pos=kp_draw-1`);
  await expect(page.getByTestId('play-position-card')).toContainText('You play Black');
  await expect(page.getByTestId('play-position-card')).toContainText('engine moves first');
  await expect(page.getByTestId('play-player-w')).toContainText('Stockfish · Level 1');
  // the engine (White) moves first
  await expect.poll(() => moveCount(page), { timeout: 20_000 }).toBe(1);
  await expect(page.getByTestId('play-moves')).toContainText('1.');
  // e8 is never attacked by White's king from e5's neighbours
  await clickMove(page, 'e7', 'e8', 'black');
  await expect.poll(() => moveCount(page), { timeout: 20_000 }).toBe(3);
  await page.getByTestId('play-resign').click();
  await expect(page.getByTestId('play-over')).toContainText('1–0');
  await expect(page.getByTestId('play-reason')).toHaveText('Resignation');
  await expect(page.getByTestId('play-verdict')).toHaveText('Goal not reached. Read the hint and try again.');
  expect(new URL(page.url()).searchParams.get('pos')).toBe('kp_draw-1');

  await keep(page, /Saved to “Engine games”\./);
  await keep(page, /This game was already in “Engine games”\./);
  // a collection gone between choosing and saving: the refusal is shown and nothing is kept
  await page.getByTestId('play-save').click();
  const dialog = page.getByTestId('play-save-dialog');
  await dialog.getByTestId('play-save-target').selectOption({ label: 'Scratch' });
  await api(`/collections/${scratchId}`, { method: 'DELETE' });
  await dialog.getByTestId('play-save-confirm').click();
  await expect(dialog.getByTestId('dialog-error')).toContainText("Couldn't save: ");
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await expect(dialog).toBeHidden();
  const list = await api<{ games: { id: string; white: string; black: string; result: string }[] }>(
    `/collections/${collectionId}/games`,
  );
  expect(list.games).toHaveLength(1);
  expect(list.games[0]).toMatchObject({ white: 'Stockfish (nivell 1)', black: 'Jo', result: '1-0' });

  await page.getByTestId('play-open-editor').click();
  await page.getByTestId('play-save-dialog').getByTestId('play-save-confirm').click();
  await expect(page).toHaveURL(new RegExp(`/games/${list.games[0]!.id}$`));
  await expect(page.getByTestId('notation')).toContainText('Ke8');
});

test('an unknown position in the address keeps the setup screen', async ({ page }) => {
  await signIn(page);
  await page.goto(`${server.baseUrl}/play?pos=nope-9`);
  await expect(page.getByRole('heading', { name: 'Play against Stockfish' })).toBeVisible();
  await expect(page.getByTestId('play-level-8')).toHaveAttribute('aria-pressed', 'true');
  await expect(page.getByTestId('board')).toHaveCount(0);
});

test('a 3+2 game as Black: increments after each move, the flag, and the kept time control', async ({
  page,
}) => {
  await signIn(page);
  // The page's clock stands still unless the test moves it; the engine's worker keeps real time.
  await page.clock.install();
  await page.goto(`${server.baseUrl}/play?pos=full_game-1`);
  const dialog = page.getByTestId('play-full-game-dialog');
  await dialog.getByTestId('play-control-3+2').click();
  await dialog.getByTestId('play-colour-b').click();
  await dialog.getByTestId('play-level-1').click();
  await expect(dialog.getByText('Loading engine…')).toBeHidden({ timeout: 20_000 });
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 100);
  await dialog.getByTestId('play-start').click();
  await expect.poll(() => new URL(page.url()).searchParams.get('pos')).toBeNull();

  // White's first move earns its 2 s; Black's clock has not run
  await expect.poll(() => moveCount(page), { timeout: 20_000 }).toBe(1);
  await expect(page.getByTestId('play-clock-w')).toHaveText('3:02');
  await expect(page.getByTestId('play-clock-b')).toHaveText('3:00');
  // Black thinks 5 s, then moves (the board hands the move over on a timer)
  await page.clock.runFor(5000);
  await expect(page.getByTestId('play-clock-b')).toHaveText('2:55');
  await clickMove(page, 'e7', 'e5', 'black');
  await page.clock.runFor(10);
  await expect.poll(() => moveCount(page), { timeout: 20_000 }).toBe(3);
  await expect(page.getByTestId('play-clock-b')).toHaveText('2:57');
  await expect(page.getByTestId('play-clock-w')).toHaveText('3:04');

  // Black's time runs out on Black's turn
  await page.clock.fastForward(190_000);
  await expect(page.getByTestId('play-reason')).toHaveText('Time out');
  await expect(page.getByTestId('play-over')).toContainText('1–0');
  await expect(page.getByTestId('play-clock-b')).toHaveText('0:00');
  await expect(page.getByTestId('play-clock-b')).toHaveClass(/vk-play-clock-danger/);

  // the game is over: the page's timers may run again (the collections list waits for them)
  await page.clock.resume();
  const games = () => api<{ games: { id: string }[] }>(`/collections/${collectionId}/games`);
  const before = (await games()).games.length;
  await keep(page, /Saved to “Engine games”\./);
  const list = await games();
  expect(list.games).toHaveLength(before + 1);
  const pgns = await Promise.all(list.games.map((g) => api<string>(`/games/${g.id}/pgn`)));
  const clocked = pgns.find((p) => p.includes('Blitz vs Stockfish'));
  expect(clocked).toContain('[TimeControl "180+2"]');
  expect(clocked).toContain('[White "Stockfish (nivell 1)"]');
  expect(clocked).toContain('[Black "Jo"]');
  expect(clocked).toContain('[Result "1-0"]');
});
