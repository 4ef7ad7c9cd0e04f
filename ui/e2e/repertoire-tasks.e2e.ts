// Repertoire tasks against a real server: a White repertoire (1. e4 e5 2. Nf3 Nc6 3. Bb5 or 3. Bc4,
// then 3... a6), the user's name configured and deviations on. Club games imported with "Check against
// repertoire" give one task of each kind (a game in the book to review, the user's 3. d4, the
// opponent's 2... d6); a task opens at its move on a working copy and is settled alone, then all
// together; a search of 5,003 games stops after the most recent day and carries on with "Continue";
// and the review shows where each game left the repertoire.
import { expect, test, type Page } from '@playwright/test';
import { apiCall, signUpPastWelcome } from './http';
import { startCloudServer, type RunningServer } from './servers';

const player = { name: 'Laia Soler', email: 'laia.tasks@example.org', password: 'peo-e4-e5-2026' };
const pgn = (white: string, black: string, date: string, moves: string) =>
  `[Event "Club"]\n[Date "${date}"]\n[White "${white}"]\n[Black "${black}"]\n[Result "*"]\n\n${moves} *\n\n`;
const repertoire = pgn('Laia Soler', '?', '2024.01.01', '1. e4 e5 2. Nf3 Nc6 3. Bb5 (3. Bc4 Bc5) 3... a6');
const clubGames = [
  pgn('Laia Soler', 'Pere Vidal', '2024.05.01', '1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6'),
  pgn('Laia Soler', 'Marta Puig', '2024.05.02', '1. e4 e5 2. Nf3 Nc6 3. d4 exd4'),
  pgn('Laia Soler', 'Joan Roig', '2024.05.03', '1. e4 e5 2. Nf3 d6 3. d4'),
].join('');

let server: RunningServer;
let token = '';
let repertoireId = '';
let clubId = '';

const api = <T>(path: string, init: { method?: string; body?: unknown } = {}) =>
  apiCall<T>(server.baseUrl, path, { ...init, token });

interface Node {
  id: string;
  moveSan: string;
  isMainLine: boolean;
}
interface Task {
  id: string;
  kind: string;
  status: string;
}

async function createCollection(name: string, uses: string[] = []) {
  return String((await api<{ id: string }>('/collections', { method: 'POST', body: { name, uses } })).id);
}

// A file sent through the import endpoint, waited for until its log says it ended.
async function importFile(collectionId: string, text: string, name: string) {
  const form = new FormData();
  form.append('pgn', new Blob([text], { type: 'application/x-chess-pgn' }), name);
  const res = await fetch(`${server.baseUrl}/api/collections/${collectionId}/import`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}` },
    body: form,
  });
  const { importLogId } = (await res.json()) as { importLogId: string };
  await expect
    .poll(async () => (await api<{ status: string }>(`/imports/${importLogId}`)).status, { timeout: 120_000 })
    .toBe('ok');
}

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(240_000);
  server = await startCloudServer();
  token = await signUpPastWelcome(server.baseUrl, player);
  const prefs = await api<Record<string, unknown>>('/auth/preferences');
  await api('/auth/preferences', {
    method: 'PATCH',
    body: {
      ...prefs,
      myPlayerNames: ['Laia Soler'],
      repTaskDeviationMine: true,
      repTaskDeviationTheirs: true,
      language: 'en',
    },
  });
  repertoireId = await createCollection('White repertoire', ['repertoire_white']);
  await api(`/collections/${repertoireId}/import-one`, { method: 'POST', body: { pgn: repertoire } });
  clubId = await createCollection('Club games');
});
test.afterAll(async () => {
  await server?.stop();
});

async function open(page: Page, path: string) {
  await page.addInitScript((t) => localStorage.setItem('token', t), token);
  await page.goto(`${server.baseUrl}${path}`);
}

const rows = (page: Page) => page.getByTestId('task-row');
const rowOf = (page: Page, text: string) => rows(page).filter({ hasText: text });

test('an import with the tick makes tasks, and a task opens at its move on a working copy', async ({
  page,
}) => {
  await open(page, `/collections/${clubId}`);
  const tick = page.getByTestId('check-repertoire');
  await tick.check();
  await page.getByTestId('import-file-input').setInputFiles({
    name: 'club.pgn',
    mimeType: 'application/x-chess-pgn',
    buffer: Buffer.from(clubGames),
  });
  const progress = page.getByTestId('import-progress');
  await expect(progress.getByTestId('import-summary')).toBeVisible({ timeout: 60_000 });
  await progress.getByRole('button', { name: 'Close' }).click();
  // The tick is remembered for the next import, here and in the other entries.
  await page.reload();
  await expect(page.getByTestId('check-repertoire')).toBeChecked();

  await page.goto(`${server.baseUrl}/repertoire`);
  await expect(rows(page)).toHaveCount(3);
  await expect(page.getByTestId('tasks-badge')).toHaveText('♖ 3');
  await expect(page.locator('[data-kind="review-import"] h2')).toHaveText('Review imported game (1)');
  await expect(page.locator('[data-kind="deviation-mine"] h2')).toHaveText('I left the repertoire (1)');
  await expect(page.locator('[data-kind="deviation-theirs"] h2')).toHaveText(
    'Opponent move to add to the repertoire (1)',
  );
  const mine = rowOf(page, 'Marta Puig');
  await expect(mine.getByTestId('task-move')).toHaveText('3. d4');
  // The repertoire's two moves there, in the server's order.
  await expect(mine.getByTestId('task-expected')).toHaveText(/^instead of (Bb5, Bc4|Bc4, Bb5)$/);
  await expect(rowOf(page, 'Joan Roig').getByTestId('task-move')).toHaveText('2… d6');

  // The deviation opens on a copy of the game (a browser works on copies), where the move was missing.
  const original = (await api<Task[]>('/repertoire-tasks?status=open')).find(
    (t) => t.kind === 'deviation-mine',
  )!;
  await mine.getByTestId('task-open').click();
  // The page opens on the game, has the copy made, then moves over to it.
  const readTask = () =>
    api<{ game: { id: string }; workGameId?: string }>(`/repertoire-tasks/${original.id}`);
  await expect.poll(async () => (await readTask()).workGameId ?? null).not.toBeNull();
  const task = await readTask();
  const copyId = String(task.workGameId);
  expect(copyId).not.toBe(String(task.game.id));
  await expect(page).toHaveURL(new RegExp(`/games/${copyId}\\?task=${original.id}$`));
  const nodes = await api<Node[]>(`/games/${copyId}/moves`);
  const beforeD4 = nodes.find((n) => n.moveSan === 'Nc6' && n.isMainLine)!;
  await expect(page.getByTestId('game-page')).toHaveAttribute('data-current', beforeD4.id);

  // The game's menu keeps it among the task's repertoire's model games at once, as the bar does.
  await page.getByTestId('more-actions').click();
  const model = page.getByTestId('more-model-games');
  await expect(model).toHaveText("Save to the repertoire's model games");
  await model.click();
  await expect(page.getByText(/^Created “.+” and saved the game there$/)).toBeVisible();
  await expect(page.getByTestId('model-games-run')).toHaveCount(0);

  // Done: back to the list, one task fewer.
  await page.getByTestId('task-bar-done').click();
  await expect(page).toHaveURL(/\/repertoire$/);
  await expect(rows(page)).toHaveCount(2);
  await expect(page.getByTestId('tasks-badge')).toHaveText('♖ 2');
  // Opening it again shows it done, with Reopen, on the game itself.
  await page.getByTestId('tasks-status-closed').click();
  await expect(rows(page)).toHaveCount(1);
  await rows(page).getByTestId('task-open').click();
  await expect(page).toHaveURL(new RegExp(`/games/${task.game.id}\\?task=${original.id}$`));
  await expect(page.getByTestId('task-bar-status')).toHaveText('Done');
  await expect(page.getByTestId('task-bar-reopen')).toBeVisible();
});

test('tasks are settled together, and the chosen view stays for the window', async ({ page }) => {
  await open(page, '/repertoire');
  await page.getByTestId('tasks-status-open').click();
  await expect(rows(page)).toHaveCount(2);
  await page.getByTestId('tasks-select-all').check();
  await page.getByTestId('tasks-bulk-dismiss').click();
  await expect(page.getByTestId('tasks-empty')).toContainText('No pending tasks');
  await expect(page.getByTestId('tasks-badge')).toHaveCount(0);

  await page.getByTestId('tasks-status-closed').click();
  await page.getByTestId('tasks-sort').selectOption('date');
  await expect(rows(page)).toHaveCount(3);
  await expect(page.getByTestId('task-dismissed')).toHaveCount(2);
  await page.reload();
  await expect(page.getByTestId('tasks-status-closed')).toHaveAttribute('aria-selected', 'true');
  await expect(page.getByTestId('tasks-sort')).toHaveValue('date');
  // The page shows the tasks grouped by kind, one each here; the order it asks for puts the newest
  // game first: Joan Roig's (3 May), Marta Puig's (2 May), Pere Vidal's (1 May).
  const byDate = await api<{ game: { black: string } }[]>('/repertoire-tasks?status=closed&sort=date');
  expect(byDate.map((t) => t.game.black)).toEqual(['Joan Roig', 'Marta Puig', 'Pere Vidal']);

  await page.getByTestId('tasks-select-all').check();
  await page.getByTestId('tasks-bulk-reopen').click();
  await expect(page.getByTestId('tasks-empty')).toHaveText('No tasks in this state.');
  await page.getByTestId('tasks-status-open').click();
  await expect(rows(page)).toHaveCount(3);
  await expect(page.getByTestId('tasks-badge')).toHaveText('♖ 3');
  expect((await api<Task[]>('/repertoire-tasks?status=open')).length).toBe(3);
});

test('a search of a large collection stops after its most recent day and carries on with Continue', async ({
  page,
}) => {
  test.setTimeout(240_000);
  // 5,000 games of 2 March that never reach the repertoire, and three older ones that do.
  const archiveId = await createCollection('Archive');
  const recent = Array.from({ length: 5000 }, (_, i) =>
    pgn(`Player ${i}`, 'Other', '2024.03.02', '1. d4 d5 2. c4'),
  );
  const older = ['Anna', 'Berta', 'Carla'].map((name) =>
    pgn(name, 'Dora', '2024.02.10', '1. e4 e5 2. Nf3 Nc6 3. Bb5 a6'),
  );
  await importFile(archiveId, recent.join('') + older.join(''), 'archive.pgn');

  await open(page, '/repertoire');
  await page.getByTestId('scan-open').click();
  const panel = page.getByTestId('scan-panel');
  await panel.getByTestId('scan-collection').selectOption(archiveId);
  // A start after the end is refused before anything is sent.
  await panel.getByTestId('scan-from').fill('2024-04-01');
  await panel.getByTestId('scan-to').fill('2024-03-01');
  await panel.getByTestId('scan-run').click();
  await expect(panel.getByTestId('scan-error')).toHaveText('The start date is after the end date.');
  await panel.getByTestId('scan-from').fill('');
  await panel.getByTestId('scan-to').fill('');

  await panel.getByTestId('scan-run').click();
  const result = panel.getByTestId('scan-result');
  await expect(result).toContainText('Games checked5,000', { timeout: 120_000 });
  await expect(panel.getByTestId('scan-truncated')).toContainText(
    'Checked the 5,000 most recent games out of 5,003. To carry on, search up to 2024-03-01.',
  );
  await panel.getByTestId('scan-continue').click();
  await expect(panel.getByTestId('scan-to')).toHaveValue('2024-03-01');
  await expect(result).toContainText('Games checked3', { timeout: 120_000 });
  await expect(result).toContainText('New tasks3');
  await expect(panel.getByTestId('scan-truncated')).toHaveCount(0);
  await expect(rowOf(page, 'Anna')).toHaveCount(1);
  await expect(page.getByTestId('tasks-badge')).toHaveText('♖ 6');
});

test('the review shows where each game left the repertoire', async ({ page }) => {
  await open(page, '/review');
  await page.getByTestId('review-repertoire').selectOption(repertoireId);
  await expect(page.getByTestId('review-repertoire').locator('option:checked')).toHaveText(
    '♔ White repertoire',
  );
  await page.getByTestId('review-games').selectOption(clubId);
  await page.getByTestId('review-name').fill('  Laia Soler ');
  await page.getByTestId('review-analyze').click();
  await expect(page.getByTestId('review-analyzed')).toHaveText('3');
  await expect(page.getByTestId('review-followed')).toHaveText('1 (33%)');
  await expect(page.getByTestId('review-deviated')).toHaveText('1 (33%)');
  const games = page.getByTestId('review-game');
  await expect(games).toHaveCount(3);
  await expect(games.filter({ hasText: 'Marta Puig' })).toContainText(/you played d4 → (Bb5\/Bc4|Bc4\/Bb5)/);
  await expect(games.filter({ hasText: 'Joan Roig' })).toContainText('opponent left at move 4');
  await expect(games.filter({ hasText: 'Pere Vidal' })).toContainText('✓');
  await games.filter({ hasText: 'Pere Vidal' }).click();
  await expect(page).toHaveURL(/\/games\/\d+$/);
});
