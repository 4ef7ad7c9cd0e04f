// Games from an online account: "From Lichess…" in a collection's import menu reads the player's
// games from a Lichess stand-in on 127.0.0.1 (the server started with --lichess-url) and follows the
// import to its end; the same import again adds nothing.
import { expect, test } from '@playwright/test';
import { createServer, type Server } from 'node:http';
import { apiCall, signUpPastWelcome } from './http';
import { startCloudServer, type RunningServer } from './servers';

let lichess: Server;
let server: RunningServer;
let token = '';
const asked: string[] = [];
const player = { name: 'Iker Lasa', email: 'iker@example.org', password: 'alfil-c1-g5-2026' };

const game = (white: string, black: string, date: string) =>
  `[Event "Rated blitz game"]\n[White "${white}"]\n[Black "${black}"]\n[Result "1-0"]\n[UTCDate "${date}"]\n` +
  `[UTCTime "10:00:00"]\n\n1. e4 e5 2. Qh5 Nc6 3. Bc4 Nf6 4. Qxf7# 1-0\n\n`;

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  lichess = createServer((req, res) => {
    asked.push(req.url ?? '');
    const url = new URL(req.url ?? '/', 'http://stand-in');
    if (url.pathname === '/api/user/ikerlasa') return res.writeHead(200).end('{"id":"ikerlasa"}');
    if (url.pathname === '/api/games/user/ikerlasa') {
      res.writeHead(200, { 'Content-Type': 'application/x-chess-pgn' });
      return res.end(game('Iker', 'Ane', '2024.05.01') + game('Mikel', 'Iker', '2024.05.02'));
    }
    res.writeHead(404).end('{}');
  });
  await new Promise<void>((done) => lichess.listen(0, '127.0.0.1', done));
  const address = lichess.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  server = await startCloudServer({ extraArgs: ['--lichess-url', `http://127.0.0.1:${port}`] });
  token = await signUpPastWelcome(server.baseUrl, player);
});
test.afterAll(async () => {
  await server?.stop();
  await new Promise((done) => lichess?.close(done));
});

test("a player's Lichess games come into a collection, and only once", async ({ browser }) => {
  const made = await apiCall<{ id: string }>(server.baseUrl, '/collections', {
    method: 'POST',
    body: { name: 'Online games' },
    token,
  });
  const context = await browser.newContext();
  await context.addInitScript((t) => localStorage.setItem('token', t), token);
  const page = await context.newPage();
  await page.goto(`${server.baseUrl}/collections/${made.id}`);

  const importOnce = async () => {
    await page.getByTestId('tools-menu').click();
    await page.getByTestId('tool-lichess').click();
    const dialog = page.getByTestId('online-import-dialog');
    await dialog.getByTestId('online-username').fill('ikerlasa');
    await dialog.getByTestId('online-speed-bullet').uncheck();
    await dialog.getByTestId('online-import-start').click();
    const progress = page.getByTestId('import-progress');
    await expect(progress.getByTestId('import-summary')).toBeVisible({ timeout: 60_000 });
    return progress;
  };
  const first = await importOnce();
  await expect(first.getByTestId('import-new')).toHaveText('2');
  await first.getByRole('button', { name: 'Close' }).click();
  expect(asked.some((u) => u.includes('perfType=blitz,rapid,classical,correspondence'))).toBe(true);
  await expect(page.getByText('Mikel')).toBeVisible();

  const second = await importOnce();
  await expect(second.getByTestId('import-new')).toHaveText('0');
  await expect(second.getByTestId('import-summary')).toContainText('Nothing was added');
  await second.getByRole('button', { name: 'Close' }).click();

  // An account that does not exist is named in the dialog, and nothing starts.
  await page.getByTestId('tools-menu').click();
  await page.getByTestId('tool-lichess').click();
  const dialog = page.getByTestId('online-import-dialog');
  await dialog.getByTestId('online-username').fill('nobody');
  await dialog.getByTestId('online-import-start').click();
  await expect(dialog).toContainText('There is no account with that name on this service.');
  await context.close();
});
