// Changes made offline reach the server once each, whatever happens while they are sent: the tab is
// closed after the server applied one but before its answer arrived; a game copied and edited
// offline comes back as the server's own copy with the same tree; the session ends halfway through,
// the rest waits and goes once the player signs in again.
import { expect, test, type Page, type Route } from '@playwright/test';
import { apiCall, signUpPastWelcome } from './http';
import { keepOffline, keptMovesFolded, offlineRecords, play, treeShape, type TreeNode } from './offlinePage';
import { startCloudServer, type RunningServer } from './servers';

const PGN = (event: string) => `[Event "${event}"]
[White "Vidal, ${event}"]
[Black "Puig"]
[Result "*"]

1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 *`;
const OPENING = ['e4', 'e5', 'Nf3', 'Nc6', 'Bb5', 'a6'];
// Four moves, each a reply to the one before: each names its parent by a temporary id until replayed.
const FOUR: [string, string, string][] = [
  ['b5', 'a4', 'Ba4'],
  ['g8', 'f6', 'Nf6'],
  ['e1', 'g1', 'O-O'],
  ['f8', 'e7', 'Be7'],
];
const PASSWORD = 'alfil-c4-f7-2026';

let server: RunningServer;
let token = '';
let clubId = '';
let studyId = '';

const api = <T>(path: string, init: { method?: string; body?: unknown } = {}) =>
  apiCall<T>(server.baseUrl, path, { ...init, token });
const moves = (game: string) => api<TreeNode[]>(`/games/${game}/moves`);
const mainLine = async (game: string) =>
  (await moves(game)).filter((n) => n.isMainLine).map((n) => n.moveSan);

async function newGame(event: string): Promise<string> {
  const { gameId } = await api<{ gameId: string }>(`/collections/${clubId}/import-one`, {
    method: 'POST',
    body: { pgn: PGN(event) },
  });
  return String(gameId);
}

const replayedMove = (route: Route) =>
  route.request().method() === 'POST' && route.request().headers()['x-offline-replay'] === '1';

// The replay is watched and steered through the page's requests: the service worker stays out of it.
test.use({ serviceWorkers: 'block' });
test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  server = await startCloudServer();
  token = await signUpPastWelcome(server.baseUrl, {
    name: 'Laia Vidal',
    email: 'laia@example.org',
    password: PASSWORD,
  });
  ({ id: clubId } = await api<{ id: string }>('/collections', { method: 'POST', body: { name: 'Club' } }));
  ({ id: studyId } = await api<{ id: string }>('/collections', { method: 'POST', body: { name: 'Study' } }));
});
test.afterAll(async () => {
  await server?.stop();
});

/** Moves the open page to `path` as a link inside the interface does (no page load while offline). */
const openInApp = (page: Page, path: string) =>
  page.evaluate((to) => {
    history.pushState({}, '', to);
    window.dispatchEvent(new PopStateEvent('popstate'));
  }, path);

async function copyToStudy(page: Page) {
  await page.getByTestId('more-actions').click();
  await page.getByTestId('more-copy').click();
  await page.getByTestId('copy-target').selectOption({ label: 'Study' });
  await page.getByTestId('copy-run').click();
  await expect(page.getByText('1 game copied to «Study».')).toBeVisible();
}

/** Keeps Club offline, opens `game`, goes offline and plays the four moves after 3...a6. */
async function fourMovesOffline(page: Page, game: string) {
  await keepOffline(page, server.baseUrl, token, 'Club', { interfaceToo: false });
  await page.goto(`${server.baseUrl}/games/${game}`);
  await expect(page.getByTestId('notation')).toContainText('a6');
  await page.context().setOffline(true);
  await page.getByTestId('move').filter({ hasText: 'a6' }).first().click();
  for (const [from, to, san] of FOUR) await play(page, from, to, san);
  await expect(page.getByTestId('offline-pending')).toContainText('4 changes will be sent');
  expect(await mainLine(game)).toEqual(OPENING);
}

test('a tab closed while its changes were sent: reopened, each change is applied once', async ({
  page,
  context,
}) => {
  const game = await newGame('Closed tab');
  // Two moves, a copy of the game into Study (applied twice it would make two games), two moves more.
  await keepOffline(page, server.baseUrl, token, 'Club', { interfaceToo: false });
  await page.goto(`${server.baseUrl}/games/${game}`);
  await expect(page.getByTestId('notation')).toContainText('a6');
  await context.setOffline(true);
  await page.getByTestId('move').filter({ hasText: 'a6' }).first().click();
  for (const [from, to, san] of FOUR.slice(0, 2)) await play(page, from, to, san);
  await copyToStudy(page);
  for (const [from, to, san] of FOUR.slice(2)) await play(page, from, to, san);
  await expect(page.getByTestId('offline-pending')).toContainText('5 changes will be sent');

  // The copy reaches the server and is made, but the tab closes before its answer arrives.
  let copied!: () => void;
  const copyMade = new Promise<void>((resolve) => (copied = resolve));
  await context.route('**/api/games/*/copy-to/*', async (route) => {
    if (route.request().headers()['x-offline-replay'] !== '1') return route.continue();
    await route.fetch();
    copied();
  });
  await context.setOffline(false);
  await copyMade;
  await page.close();
  expect(await mainLine(game)).toEqual([...OPENING, 'Ba4', 'Nf6']);
  expect(await api(`/collections/${studyId}/games`)).toMatchObject({ total: 1 });
  await context.unrouteAll({ behavior: 'ignoreErrors' });

  const again = await context.newPage();
  await again.goto(`${server.baseUrl}/games/${game}`);
  await expect.poll(() => mainLine(game)).toEqual([...OPENING, 'Ba4', 'Nf6', 'O-O', 'Be7']);
  await expect.poll(async () => (await offlineRecords(again, 'q|')).length).toBe(0);
  expect((await moves(game)).length).toBe(OPENING.length + 4);
  const study = await api<{ total: number; games: { id: string }[] }>(`/collections/${studyId}/games`);
  expect(study.total).toBe(1);
  expect(await mainLine(String(study.games[0]!.id))).toEqual([...OPENING, 'Ba4', 'Nf6']);
  await expect(again.getByTestId('notation')).toContainText('Be7');
});

test('a game copied and edited offline: back online the server keeps the same tree under its ids', async ({
  page,
  context,
}) => {
  const game = await newGame('Copied');
  const studyGames = async () =>
    (await api<{ games: { id: string }[] }>(`/collections/${studyId}/games`)).games.map((g) => String(g.id));
  const before = await studyGames();
  await keepOffline(page, server.baseUrl, token, 'Study', { interfaceToo: false });
  await keepOffline(page, server.baseUrl, token, 'Club', { interfaceToo: false });
  await page.goto(`${server.baseUrl}/games/${game}`);
  await expect(page.getByTestId('notation')).toContainText('a6');
  await context.setOffline(true);

  await copyToStudy(page);

  // The copy, under its temporary id, from the Study list kept in this browser.
  await openInApp(page, `/collections/${studyId}`);
  await page.getByTestId('game-row').first().click();
  await expect(page).toHaveURL(/\/games\/-\d+/);
  const tempId = /\/games\/(-\d+)/.exec(page.url())![1]!;
  await expect(page.getByTestId('notation')).toContainText('a6');
  await page.getByTestId('move').filter({ hasText: 'a6' }).first().click();
  await play(page, 'b5', 'c6', 'Bxc6');
  await play(page, 'd7', 'c6', 'dxc6');
  // A variation beside the first reply.
  await page.getByTestId('move').filter({ hasText: 'Nf3' }).first().click();
  await play(page, 'g8', 'f6', 'Nf6');
  const offlineTree = treeShape((await keptMovesFolded(page, tempId)) as TreeNode[]);
  expect(offlineTree).toContain('e4 e5 Nf3 Nf6 (variation)');
  expect(await studyGames()).toEqual(before);

  await context.setOffline(false);
  // The page follows the copy to its server id.
  await expect(page).toHaveURL(/\/games\/\d+$/);
  const copyId = /\/games\/(\d+)$/.exec(page.url())![1]!;
  expect((await studyGames()).sort()).toEqual([...before, copyId].sort());
  await expect.poll(async () => treeShape(await moves(copyId))).toEqual(offlineTree);
  // The original is as it was.
  expect(await mainLine(game)).toEqual(OPENING);
  await expect.poll(async () => (await offlineRecords(page, 'q|')).length).toBe(0);
});

test('a session ended as the replay sends: the changes wait and are sent after signing in again', async ({
  page,
  context,
}) => {
  const game = await newGame('Session');
  await fourMovesOffline(page, game);

  // The four moves go to the server in one request; just before it is sent, the password changes
  // elsewhere: this session ends and the request is refused whole. The page's other reads may meet
  // the ended session (and open the dialog) before the new password's sign-in below has answered: the
  // checks wait for it.
  let renewed: Promise<void> = Promise.resolve();
  let replayed = 0;
  await context.route('**/api/offline/games/*/edits', async (route) => {
    if (replayedMove(route) && ++replayed === 1) renewed = changePassword();
    await renewed;
    return route.continue();
  });
  const changePassword = async () => {
    const { token: other } = await apiCall<{ token: string }>(server.baseUrl, '/auth/login', {
      method: 'POST',
      body: { login: 'laia@example.org', username: 'laia@example.org', password: PASSWORD },
    });
    await apiCall(server.baseUrl, '/auth/password', {
      method: 'POST',
      token: other,
      body: { password: `${PASSWORD}-new`, currentPassword: PASSWORD },
    });
    ({ token } = await apiCall<{ token: string }>(server.baseUrl, '/auth/login', {
      method: 'POST',
      body: { login: 'laia@example.org', username: 'laia@example.org', password: `${PASSWORD}-new` },
    }));
  };
  await context.setOffline(false);
  const dialog = page.getByTestId('session-dialog');
  await expect(dialog).toBeVisible();
  await renewed;
  expect(await mainLine(game)).toEqual(OPENING);
  // Nothing was applied: every change waits.
  await expect.poll(async () => (await offlineRecords(page, 'q|')).length).toBe(4);

  await dialog.locator('input[type=password]').fill(`${PASSWORD}-new`);
  await dialog.getByTestId('session-renew').click();
  await expect(dialog).toBeHidden();
  await expect.poll(() => mainLine(game)).toEqual([...OPENING, 'Ba4', 'Nf6', 'O-O', 'Be7']);
  expect((await moves(game)).length).toBe(OPENING.length + 4);
  await expect.poll(async () => (await offlineRecords(page, 'q|')).length).toBe(0);
  await context.unrouteAll({ behavior: 'ignoreErrors' });
});
