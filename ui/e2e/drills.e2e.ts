// The drills against a real server: a tactics collection of two mates (the queen's 1. Qd4 Kb8 2. Qd8#,
// where 1. Qf2 mates as fast, and the back-rank 1. Ra8#) solved, failed and repeated; the same taken
// as a test from the collection page; a session parked while the exercise is edited and resumed by
// "Back to training"; a strategy exercise revealed; and the random drill of a White repertoire.
import { expect, test, type Page } from '@playwright/test';
import { apiCall, signUpPastWelcome } from './http';
import { startCloudServer, type RunningServer } from './servers';

const player = { name: 'Nora Vidal', email: 'nora@example.org', password: 'mate-in-two-2026' };
const queenMate = `[Event "Queen mate"]\n[White "Queen"]\n[Black "King"]\n[Result "1-0"]\n[SetUp "1"]\n[FEN "k7/8/1K6/8/8/8/8/6Q1 w - - 0 1"]\n\n1. Qd4 {Cut the king off} Kb8 2. Qd8# 1-0\n`;
const backRank = `[Event "Back rank"]\n[White "?"]\n[Black "?"]\n[Result "1-0"]\n[SetUp "1"]\n[FEN "6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1"]\n\n1. Ra8# 1-0\n`;
const plan = `[Event "Plan"]\n[White "Planner"]\n[Black "?"]\n[Result "*"]\n[SetUp "1"]\n[FEN "6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1"]\n\n1. {The open file is yours} Rd7 (1. Rd8#) f6 *\n`;
const italian = `[Event "Rep"]\n[White "Nora Vidal"]\n[Black "?"]\n[Result "*"]\n\n1. e4 e5 2. Nf3 Nc6 3. Bc4 *\n`;
const sicilian = `[Event "Rep"]\n[White "Nora Vidal"]\n[Black "?"]\n[Result "*"]\n\n1. e4 c5 2. Nf3 d6 3. d4 *\n`;

let server: RunningServer;
let token = '';
const ids = { tactics: '', strategy: '', repertoire: '', queen: '', back: '' };

const api = <T>(path: string, init: { method?: string; body?: unknown } = {}) =>
  apiCall<T>(server.baseUrl, path, { ...init, token });

interface Record {
  attempts: number;
  successes: number;
  failures: number;
}

async function collection(name: string, uses: string[], pgns: string[]) {
  const { id } = await api<{ id: string }>('/collections', { method: 'POST', body: { name, uses } });
  for (const pgn of pgns) await api(`/collections/${id}/import-one`, { method: 'POST', body: { pgn } });
  return String(id);
}

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  server = await startCloudServer();
  token = await signUpPastWelcome(server.baseUrl, player);
  ids.tactics = await collection('Mates', ['tactics'], [queenMate, backRank]);
  const games = await api<{ games: { id: string; event?: string }[] }>(`/collections/${ids.tactics}/games`);
  ids.queen = String(games.games.find((g) => g.event === 'Queen mate')!.id);
  ids.back = String(games.games.find((g) => g.event === 'Back rank')!.id);
  ids.strategy = await collection('Plans', ['strategy'], [plan]);
  ids.repertoire = await collection('White repertoire', ['repertoire_white'], [italian, sicilian]);
});
test.afterAll(async () => {
  await server?.stop();
});

async function open(page: Page, path: string) {
  await page.addInitScript((t) => localStorage.setItem('token', t), token);
  await page.goto(`${server.baseUrl}${path}`);
}

// A move on the board seen from White, once the board takes it.
async function play(page: Page, from: string, to: string) {
  const box = (await page.getByTestId('board').boundingBox())!;
  const cell = box.width / 8;
  const at = (sq: string) => ({
    x: box.x + (sq.charCodeAt(0) - 97 + 0.5) * cell,
    y: box.y + (8 - Number(sq[1]) + 0.5) * cell,
  });
  await page.mouse.click(at(from).x, at(from).y);
  await page.mouse.click(at(to).x, at(to).y);
}

async function userTurn(page: Page) {
  await expect(page.locator('[data-testid="drill-run"][data-turn="user"]')).toBeVisible();
}

const records = () => api<{ [gameId: string]: Record }>(`/training/collections/${ids.tactics}`);

test('a session: another mate accepted, a failure repeated and solved, the summary and the records', async ({
  page,
}) => {
  await open(page, `/training/endgames/${ids.tactics}`);
  // The tactics collection drills on its own route.
  await expect(page).toHaveURL(new RegExp(`/training/tactics/${ids.tactics}$`));
  await expect(page.getByTestId('drill-counts')).toHaveText('(2 available · 2 pending)');
  await expect(page.getByTestId('drill-size')).toHaveValue('2');
  await page.getByTestId('drill-start').click();
  await expect(page.getByTestId('drill-position')).toHaveText('Exercise 1 / 2');

  // The book plays 1. Qd4; 1. Qf2 mates as fast.
  await userTurn(page);
  await expect(page.getByTestId('drill-moves')).toHaveText('Comments will appear as you play the moves.');
  // No engine while the exercise is played; they come with the solution.
  await expect(page.getByTestId('drill-engines')).toHaveCount(0);
  await play(page, 'g1', 'f2');
  const feedback = page.getByTestId('drill-feedback');
  await expect(feedback).toHaveText('Correct: Qf2 also forces mate, just like the book solution');
  // The whole solution with its comments.
  await expect(page.getByTestId('drill-moves')).toContainText('Cut the king off');
  await expect(page.getByTestId('drill-engines')).toBeVisible();
  await expect(page.getByTestId('drill-viewed')).toHaveText('3 / 3');
  await expect(page.getByTestId('drill-own-move')).toHaveText('Your move');
  // The solution steps with the keys.
  await page.keyboard.press('Home');
  await expect(page.getByTestId('drill-viewed')).toHaveText('0 / 3');
  await page.keyboard.press('ArrowRight');
  await expect(page.getByTestId('drill-viewed')).toHaveText('1 / 3');
  await page.keyboard.press('Enter');

  // The back-rank mate: a wrong move fails, the repetition solves it.
  await expect(page.getByTestId('drill-position')).toHaveText('Exercise 2 / 2');
  await userTurn(page);
  await play(page, 'a1', 'a7');
  await expect(feedback).toHaveText('You played Ra7; the expected move was Ra8#.');
  await expect(page.getByTestId('drill-wrong')).toContainText('1');
  await page.getByTestId('drill-repeat').click();
  await userTurn(page);
  await play(page, 'a1', 'a8');
  await expect(feedback).toHaveText('Exercise solved');
  await page.getByTestId('drill-next').click();

  await expect(page.getByTestId('drill-summary-text')).toHaveText('You got 1 of 2 exercises right (50%).');
  const rows = page.getByTestId('drill-result');
  await expect(rows).toHaveCount(2);
  await expect(rows.nth(0)).toContainText('Queen – King');
  await expect(rows.nth(1)).toContainText('Exercise 2');
  await expect(rows.nth(1)).toContainText('solved on attempt 2');
  await expect(rows.nth(1)).toContainText('Ra7 ≠ Ra8#');

  // The server took every attempt: one for the first, two for the second.
  await expect
    .poll(async () => {
      const r = await records();
      return [r[ids.queen]?.attempts, r[ids.back]?.attempts, r[ids.back]?.failures];
    })
    .toEqual([1, 2, 1]);
  await page.getByTestId('drill-again').click();
  await expect(page.getByTestId('drill-config')).toBeVisible();
});

test('a failed attempt that does not reach the server keeps the drill going and is sent with Retry', async ({
  page,
}) => {
  let refused = true;
  await page.route('**/api/training/games/*/attempt', (route) =>
    refused ? route.abort('connectionrefused') : route.continue(),
  );
  const before = (await records())[ids.back]!.attempts;
  await open(page, `/training/tactics/${ids.tactics}?game=${ids.back}`);
  await userTurn(page);
  await play(page, 'a1', 'a8');
  await expect(page.getByTestId('drill-feedback')).toHaveText('Exercise solved');
  await expect(page.getByTestId('drill-unsent')).toBeVisible();
  // One exercise alone: no next one, the way back to the collection instead.
  await expect(page.getByTestId('drill-next')).toHaveCount(0);
  await expect(page.getByTestId('drill-back-collection')).toBeVisible();
  refused = false;
  await page.getByTestId('drill-retry').click();
  await expect(page.getByTestId('drill-unsent')).toBeHidden();
  await expect.poll(async () => (await records())[ids.back]!.attempts).toBe(before + 1);
});

test('a test from the collection page: no solutions until the summary, then each one', async ({ page }) => {
  await open(page, `/collections/${ids.tactics}`);
  await page.getByTestId('collection-test').click();
  await expect(page).toHaveURL(new RegExp(`/training/tactics/${ids.tactics}\\?test=1$`));
  await expect(page.getByTestId('drill-test-badge')).toHaveText('TEST');
  await userTurn(page);
  await play(page, 'g1', 'd4');
  // The reply first, then the mate.
  await expect(page.getByTestId('drill-moves')).toContainText('Kb8');
  await userTurn(page);
  await play(page, 'd4', 'd8');
  // Solved: the next exercise follows by itself, without a word.
  await expect(page.getByTestId('drill-position')).toHaveText('Exercise 2 / 2');
  await expect(page.getByTestId('drill-feedback')).toHaveText('');
  await userTurn(page);
  await play(page, 'a1', 'a6');
  await expect(page.locator('[data-testid="drill-run"][data-phase="waiting"]')).toBeVisible();
  await expect(page.getByTestId('drill-summary')).toBeVisible({ timeout: 10_000 });
  await expect(page.getByRole('heading', { name: 'Test result' })).toBeVisible();
  await expect(page.getByTestId('drill-summary-text')).toHaveText('You solved 1 of 2 exercises (50%).');
  await page.getByTestId('drill-solution').nth(1).click();
  await expect(page.getByTestId('drill-moves')).toContainText('Ra8#');
  await page.getByTestId('drill-back-summary').click();
  await page.getByTestId('drill-repeat-test').click();
  await expect(page.getByTestId('drill-position')).toHaveText('Exercise 1 / 2');
});

test('an exercise parked to edit it comes back where it was', async ({ page }) => {
  await open(page, `/training/tactics/${ids.tactics}?game=${ids.queen}`);
  await userTurn(page);
  await play(page, 'g1', 'c1');
  await expect(page.getByTestId('drill-feedback')).toHaveText('You played Qc1; the expected move was Qd4.');
  await page.getByTestId('drill-edit').click();
  await expect(page).toHaveURL(new RegExp(`/games/${ids.queen}\\?return=`));
  await page.getByTestId('back-to-training').click();
  await expect(page).toHaveURL(new RegExp(`/training/tactics/${ids.tactics}\\?game=${ids.queen}$`));
  // The same exercise, still in its review.
  await expect(page.getByTestId('drill-position')).toHaveText('Exercise 1 / 1');
  await expect(page.locator('[data-testid="drill-run"][data-phase="feedback"]')).toBeVisible();
  await expect(page.getByTestId('drill-feedback')).toHaveText('You played Qc1; the expected move was Qd4.');
  // Parked once: a reload starts a new attempt.
  await page.reload();
  await expect(page.locator('[data-testid="drill-run"][data-phase="playing"]')).toBeVisible();
  // A crafted way back that leaves the training screens gives no link.
  await page.goto(
    `${server.baseUrl}/tables?fen=8/8/8/8/8/8/8/K6k%20w%20-%20-%200%201&return=//evil.example/training`,
  );
  await expect(page.getByTestId('tables-page')).toBeVisible();
  await expect(page.getByTestId('back-to-training')).toHaveCount(0);
});

test('a strategy exercise: the hint, a first move tried, the plan revealed and answered', async ({
  page,
}) => {
  await open(page, `/training/strategy/${ids.strategy}`);
  await page.getByTestId('drill-start').click();
  await expect(page.getByTestId('drill-hint')).toContainText('The open file is yours');
  await play(page, 'd1', 'd8');
  await expect(page.getByTestId('drill-feedback')).toHaveText('You played Rd8#; the expected move was Rd7.');
  await expect(page.locator('[data-testid="drill-run"][data-phase="revealed"]')).toBeVisible();
  await expect(page.getByTestId('drill-moves')).toContainText('Rd7');
  await expect(page.getByTestId('drill-didnt')).toHaveClass(/vk-drill-ringed/);
  await page.getByTestId('drill-didnt').click();
  await expect(page.getByTestId('drill-summary-text')).toHaveText('You got 0 of 1 exercises right (0%).');
  await expect(page.getByTestId('drill-tile-wrong')).toContainText("Didn't know");
  await expect
    .poll(async () => {
      const record = Object.values(
        await api<{ [id: string]: Record }>(`/training/collections/${ids.strategy}`),
      )[0];
      return [record?.attempts, record?.failures];
    })
    .toEqual([1, 1]);
});

test('the random drill of a White repertoire: right, wrong, revealed, and each first answer sent', async ({
  page,
}) => {
  const before = (await api<{ count: number }>('/training/today')).count;
  await open(page, `/training/random/${ids.repertoire}`);
  await expect(page.getByTestId('random-heading')).toHaveText('White to move');
  // Only the first move: 1. e4 in both games.
  await page.getByTestId('random-to').fill('1');
  await page.getByTestId('random-from').fill('1');
  await page.getByTestId('random-next').click();
  // Picked once the button is back.
  await expect(page.getByTestId('random-next')).toBeEnabled();
  await expect(page.getByTestId('random-run')).toHaveAttribute('data-state', 'none');
  await play(page, 'e2', 'e4');
  await expect(page.getByTestId('random-feedback')).toHaveText('Correct!');
  await expect(page.getByTestId('random-correct')).toHaveText('Correct: 1');
  // The next question comes by itself: a wrong move counts once, and the answer is shown.
  await expect(page.getByTestId('random-run')).toHaveAttribute('data-state', 'none');
  await play(page, 'd2', 'd4');
  await expect(page.getByTestId('random-feedback')).toHaveText('Not the repertoire move');
  await play(page, 'c2', 'c4');
  await expect(page.getByTestId('random-wrong')).toHaveText('Error: 1');
  await page.getByTestId('random-show').click();
  await expect(page.getByTestId('random-answer')).toHaveText('Repertoire move: e4');
  await play(page, 'e2', 'e4');
  // A later right move still counts as right on the page: 2 right of 3.
  await expect(page.getByTestId('random-correct')).toHaveText('Correct: 2');
  await expect(page.getByTestId('random-accuracy')).toHaveText('67% Accuracy');
  // Two questions, two line results in the day's count.
  await expect.poll(async () => (await api<{ count: number }>('/training/today')).count).toBe(before + 2);
  await page.getByTestId('random-finish').click();
  await expect(page).toHaveURL(new RegExp(`/collections/${ids.repertoire}$`));
});
