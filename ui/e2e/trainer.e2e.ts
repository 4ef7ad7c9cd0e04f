// The repertoire trainer against a real server, on a White repertoire of two lines (1. e4 e5 2. Nf3
// and 1. e4 c5 2. Nf3): a drill with one mistake whose result first fails to reach the server and is
// sent again with "Retry", then is due tomorrow and counted in the day's plan; a line learnt with the
// arrow; a drill resumed after another page added a branch; and "Skip to next" from excluded games.
import { expect, test, type Page } from '@playwright/test';
import { clickMoveOn } from './board';
import { apiCall, signUpPastWelcome } from './http';
import { startCloudServer, type RunningServer } from './servers';

const player = { name: 'Laia Soler', email: 'laia@example.org', password: 'peo-e4-e5-2026' };
const repertoire = `[Event "Repertoire"]\n[White "Laia Soler"]\n[Black "?"]\n[Result "*"]\n\n1. e4 e5 (1... c5 2. Nf3) 2. Nf3 *\n`;
const other = `[Event "Repertoire"]\n[White "Laia Soler"]\n[Black "?"]\n[Result "*"]\n\n1. d4 (1. c4) *\n`;

let server: RunningServer;
let token = '';
let gameId = '';
let otherId = '';

const api = <T>(path: string, init: { method?: string; body?: unknown } = {}) =>
  apiCall<T>(server.baseUrl, path, { ...init, token });

interface Record {
  state: string;
  dueDate: string;
  attempts: number;
  lastResult: string | null;
  sessionState: { reached?: string[] } | null;
  learnState: { doneLeaves?: string[] } | null;
}
interface Today {
  count: number;
  byCategory: { repertoire: { count: number } };
}

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  server = await startCloudServer();
  token = await signUpPastWelcome(server.baseUrl, player);
  const { id } = await api<{ id: string }>('/collections', {
    method: 'POST',
    body: { name: 'White repertoire', uses: ['repertoire_white'] },
  });
  await api(`/collections/${id}/import-one`, { method: 'POST', body: { pgn: repertoire } });
  await api(`/collections/${id}/import-one`, { method: 'POST', body: { pgn: other } });
  const list = await api<{ games: { id: string; eco?: string; moveCount?: number }[] }>(
    `/collections/${id}/games`,
  );
  const moves = await Promise.all(
    list.games.map(async (g) =>
      (await api<{ moveSan: string }[]>(`/games/${g.id}/moves`)).map((n) => n.moveSan),
    ),
  );
  gameId = String(list.games[moves.findIndex((m) => m.includes('e4'))]!.id);
  otherId = String(list.games[moves.findIndex((m) => m.includes('d4'))]!.id);
});
test.afterAll(async () => {
  await server?.stop();
});

async function signIn(page: Page) {
  await page.addInitScript((t) => localStorage.setItem('token', t), token);
}

// A move on the board once the trainer waits for the user's move.
async function play(page: Page, from: string, to: string) {
  await expect(page.locator('[data-turn="user"]')).toBeVisible();
  await clickMoveOn(page, page.getByTestId('board'), from, to);
}

// The user's move after the opponent's reply, read from the line shown.
async function answerReply(page: Page, moves: { [reply: string]: [string, string] }) {
  const list = page.getByTestId('trainer-moves');
  // Just the first moves: the previous line (with its second move) may still be shown a moment.
  const line = /1\.\s*e4\s*(e5|c5|d5)/;
  let reply = '';
  await expect
    .poll(async () => {
      const text = (await list.textContent()) ?? '';
      reply = /2\./.test(text) ? '' : (line.exec(text)?.[1] ?? '');
      return reply;
    })
    .not.toBe('');
  await play(page, ...moves[reply]!);
  return reply;
}

test('a drill with one mistake: the result, kept on the device through failed saves, due tomorrow and counted', async ({
  page,
}) => {
  await signIn(page);
  // The first two attempts do not reach the server.
  let asked = 0;
  await page.route('**/api/training/games/*/attempt', (route) =>
    ++asked <= 2 ? route.abort('connectionrefused') : route.continue(),
  );
  await page.goto(`${server.baseUrl}/training/${gameId}`);
  // The trunk 1. e4 offers a starting point: start from the beginning.
  await expect(page.getByTestId('trainer-start')).toContainText('1. e4');
  await page.getByTestId('trainer-start-run').click();

  const notice = page.getByTestId('trainer-notice');
  // First line: a wrong move, the expected one shown, then played.
  await play(page, 'e2', 'e4');
  await expect(notice).toHaveText('Correct');
  await expect(page.getByTestId('trainer-moves')).toContainText(/e5|c5/);
  await play(page, 'd2', 'd4');
  await expect(notice).toHaveText('Not correct. Expected move: Nf3');
  await expect(page.getByTestId('trainer-errors')).toHaveText('Errors: 1');
  await play(page, 'g1', 'f3');
  await expect(notice).toHaveText('Line completed');
  await expect(page.getByTestId('trainer-line')).toHaveText('Line 2 / 2');

  // Second line, without a mistake.
  await play(page, 'e2', 'e4');
  await answerReply(page, { e5: ['g1', 'f3'], c5: ['g1', 'f3'] });

  const result = page.getByTestId('trainer-result');
  await expect(result.getByRole('heading')).toHaveText('Game completed!');
  await expect(page.getByTestId('trainer-result-text')).toHaveText(
    'You completed every line with 1 error. Try again to consolidate.',
  );
  await expect(page.getByTestId('trainer-result-lines')).toHaveText('2 / 2 (100%)');
  await expect(page.getByTestId('trainer-save-failed')).toBeVisible();
  expect((await api<Record>(`/training/games/${gameId}`)).attempts).toBe(0);

  // The other game of the collection, never trained, is next.
  await expect(page.getByTestId('trainer-next-game')).toBeVisible();
  await page.getByTestId('trainer-retry').click();
  await expect.poll(() => asked).toBe(2);
  await expect(page.getByTestId('trainer-save-failed')).toBeVisible();

  // Still kept after the page is left: the drill's page offers to send it.
  await page.reload();
  await page.getByTestId('trainer-resume').click();
  await expect(page.getByTestId('trainer-kept')).toContainText(
    'An earlier result of this game is not saved yet',
  );
  expect((await api<Record>(`/training/games/${gameId}`)).attempts).toBe(0);
  await page.getByTestId('trainer-kept-retry').click();
  await expect(page.getByTestId('trainer-kept')).toBeHidden();
  await expect(page.getByTestId('trainer-state')).toHaveText('Learning');
  expect(asked).toBe(3);

  const record = await api<Record>(`/training/games/${gameId}`);
  expect(record).toMatchObject({ attempts: 1, lastResult: 'failure', state: 'learning', sessionState: null });
  const hours = (Date.parse(record.dueDate) - Date.now()) / 3_600_000;
  expect(hours).toBeGreaterThan(23);
  expect(hours).toBeLessThanOrEqual(24);
  // Each line counts one unit in the day's plan; the attempt adds none.
  const today = await api<Today>('/training/today');
  expect(today.byCategory.repertoire.count).toBe(2);
  expect(today.count).toBe(2);
});

test('learning a line: the arrow, a refused move, the line finished, saved and resumed', async ({ page }) => {
  await signIn(page);
  await page.goto(`${server.baseUrl}/training/learn/${gameId}`);
  await page.getByTestId('trainer-start-run').click();
  const notice = page.getByTestId('learn-notice');
  await expect(notice).toHaveText('Play the move shown by the arrow');
  await play(page, 'd2', 'd4');
  await expect(notice).toHaveText('Not that one. Follow the arrow.');
  await play(page, 'e2', 'e4');
  // The opponent's move of the first line plays by itself.
  await expect(page.getByTestId('trainer-moves')).toContainText(/1\.\s*e4\s*e5/);
  await play(page, 'g1', 'f3');
  await expect(notice).toHaveText('Line finished.');
  await expect(page.getByTestId('learn-done')).toHaveText('Lines seen: 1 / 2');

  await expect
    .poll(async () => (await api<Record>(`/training/games/${gameId}`)).learnState?.doneLeaves?.length)
    .toBe(1);
  await expect.poll(async () => (await api<Today>('/training/today')).count).toBe(3);
  // Once followed, the arrow's hint is not shown again on this device.
  await page.getByTestId('learn-next').click();
  await expect(page.getByTestId('learn-done')).toHaveText('Lines seen: 1 / 2');
  await expect(notice).toHaveText('');

  // Opened again, it offers to go on with the second line, its first move to play.
  await page.reload();
  await expect(page.getByTestId('trainer-resume-progress')).toHaveText(
    'Continue where you left off 1 / 2 lines (50%)',
  );
  await page.getByTestId('trainer-resume').click();
  await expect(page.getByTestId('learn-progress')).toContainText('Line 2 / 2');
  await play(page, 'e2', 'e4');
  await expect(page.getByTestId('trainer-moves')).toContainText(/1\.\s*e4\s*c5/);
});

test('a drill resumed after another page added a branch trains the new line too', async ({ page }) => {
  await signIn(page);
  await page.goto(`${server.baseUrl}/training/${gameId}`);
  await page.getByTestId('trainer-start-run').click();
  await play(page, 'e2', 'e4');
  await answerReply(page, { e5: ['g1', 'f3'], c5: ['g1', 'f3'] });
  await expect(page.getByTestId('trainer-notice')).toHaveText('Line completed');
  await expect
    .poll(async () => (await api<Record>(`/training/games/${gameId}`)).sessionState?.reached?.length)
    .toBe(1);

  // Another page adds 1... d5 2. exd5.
  const nodes = await api<{ id: string; moveSan: string }[]>(`/games/${gameId}/moves`);
  const e4 = nodes.find((n) => n.moveSan === 'e4')!;
  const d5 = await api<{ id: string }>(`/games/${gameId}/nodes`, {
    method: 'POST',
    body: { parentId: e4.id, from: 'd7', to: 'd5' },
  });
  await api(`/games/${gameId}/nodes`, { method: 'POST', body: { parentId: d5.id, from: 'e4', to: 'd5' } });

  await page.reload();
  await expect(page.getByTestId('trainer-resume-progress')).toHaveText(
    'Continue where you left off 1 / 3 lines (33%)',
  );
  await page.getByTestId('trainer-resume').click();
  await expect(page.getByTestId('trainer-line')).toHaveText('Line 2 / 3');
  const replies: string[] = [];
  for (let line = 0; line < 2; line++) {
    await play(page, 'e2', 'e4');
    replies.push(await answerReply(page, { e5: ['g1', 'f3'], c5: ['g1', 'f3'], d5: ['e4', 'd5'] }));
    if (line === 0) await expect(page.getByTestId('trainer-line')).toHaveText('Line 3 / 3');
  }
  expect(replies).toContain('d5');
  await expect(page.getByTestId('trainer-result').getByRole('heading')).toHaveText('Game completed!');
  await expect(page.getByTestId('trainer-result-lines')).toHaveText('3 / 3 (100%)');
  await expect.poll(async () => (await api<Record>(`/training/games/${gameId}`)).lastResult).toBe('success');
});

test('a branch added in another window reaches the running drill; finishing early keeps the session', async ({
  page,
}) => {
  await signIn(page);
  await page.goto(`${server.baseUrl}/training/${gameId}`);
  await page.getByTestId('trainer-start-run').click();
  await expect(page.getByTestId('trainer-line')).toHaveText('Line 1 / 3');
  await play(page, 'e2', 'e4');
  await expect(page.getByTestId('trainer-moves')).toContainText(/1\.\s*e4\s*(e5|c5|d5)/);

  // Another window adds 1... e6 2. d4.
  const nodes = await api<{ id: string; moveSan: string; parentId: string | null }[]>(
    `/games/${gameId}/moves`,
  );
  const e4 = nodes.find((n) => n.moveSan === 'e4' && n.parentId === null)!;
  const e6 = await api<{ id: string }>(`/games/${gameId}/nodes`, {
    method: 'POST',
    body: { parentId: e4.id, from: 'e7', to: 'e6' },
  });
  await api(`/games/${gameId}/nodes`, { method: 'POST', body: { parentId: e6.id, from: 'd2', to: 'd4' } });
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await expect(page.getByTestId('trainer-line')).toHaveText('Line 1 / 4');
  // The run goes on where it stood: the reply on the board still asks for the user's move.
  await answerReply(page, { e5: ['g1', 'f3'], c5: ['g1', 'f3'], d5: ['e4', 'd5'] });
  await expect(page.getByTestId('trainer-notice')).toHaveText('Line completed');

  // Finished early without a mistake: no attempt (no failure recorded), the session kept.
  const before = (await api<Record>(`/training/games/${gameId}`)).attempts;
  await page.getByTestId('trainer-finish').click();
  await expect(page.getByTestId('trainer-result').getByRole('heading')).toHaveText('Session ended');
  await expect(page.getByTestId('trainer-result-text')).toHaveText('You trained 1 of 4 lines.');
  await expect
    .poll(async () => (await api<Record>(`/training/games/${gameId}`)).sessionState?.reached?.length)
    .toBe(1);
  expect((await api<Record>(`/training/games/${gameId}`)).attempts).toBe(before);
});

// A repertoire task names its failed leaves with their lines, the ids being another server's (the
// tasks live where the games are; this server has no task routes yet, so the page's read of the task
// is answered here).
async function serveTask(page: Page, id: string, failedLeaves: { id: string; line: string[] }[]) {
  await page.route(`**/api/repertoire-tasks/${id}`, (route) =>
    route.fulfill({ json: { id, gameId, status: 'open', failedLeaves } }),
  );
}

test('a review trains the failed line found by its moves, and nothing when it is gone', async ({ page }) => {
  await signIn(page);
  const before = (await api<Record>(`/training/games/${gameId}`)).attempts;
  await serveTask(page, '77', [{ id: '999999', line: ['e2e4', 'c7c5', 'g1f3'] }]);
  await page.goto(`${server.baseUrl}/training/${gameId}?review=77`);
  await page.getByTestId('trainer-start-run').click();
  await expect(page.getByTestId('trainer-line')).toHaveText('Line 1 / 1');
  await play(page, 'e2', 'e4');
  expect(await answerReply(page, { c5: ['g1', 'f3'] })).toBe('c5');
  await expect(page.getByTestId('trainer-result').getByRole('heading')).toHaveText('Game completed!');
  await expect(page.getByTestId('trainer-mark-done')).toBeEnabled();
  await expect(page.getByTestId('trainer-back')).toHaveText('Back to the repertoire tasks');
  await expect
    .poll(
      async () =>
        (await api<Record & { lastLinesTotal: number }>(`/training/games/${gameId}`)).lastLinesTotal,
    )
    .toBe(1);

  // A task whose line left the game trains nothing and sends nothing.
  await serveTask(page, '78', [{ id: '999998', line: ['d2d4'] }]);
  await page.goto(`${server.baseUrl}/training/${gameId}?review=78`);
  await expect(page.getByTestId('trainer-stop')).toContainText(
    "None of the task's failed lines is still in the game: there is nothing to review.",
  );
  expect((await api<Record>(`/training/games/${gameId}`)).attempts).toBe(before + 1);
});

// The box follows the record the server answers.
async function exclude(page: Page) {
  await page.getByTestId('trainer-exclude').click();
  await expect(page.getByTestId('trainer-exclude')).toBeChecked();
}

test('an excluded game skips to the next one, until there is none', async ({ page }) => {
  await signIn(page);
  await page.goto(`${server.baseUrl}/training/${gameId}`);
  await page.getByTestId('trainer-start-run').click();
  await exclude(page);
  await page.getByTestId('trainer-skip').click();
  await expect(page).toHaveURL(new RegExp(`/training/${otherId}$`));
  // Two first moves leave no trunk to start from, and nothing is saved: the run starts at once.
  await expect(page.getByTestId('trainer-line')).toHaveText('Line 1 / 2');
  await expect(page.locator('[data-turn="user"]')).toBeVisible();
  await exclude(page);
  await page.getByTestId('trainer-skip').click();
  await expect(page.getByTestId('trainer-no-other')).toHaveText('There is no other game to train.');
  expect((await api<Record & { excluded: boolean }>(`/training/games/${gameId}`)).excluded).toBe(true);
});
