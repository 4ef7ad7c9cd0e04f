// Bringing games in and keeping open screens current: a pasted PGN with an illegal move (as a new
// game and into a game's move list), a new collection whose file cannot be imported, what the
// user's other browser sees change by itself, and many tabs of one user at once.
import { expect, test, type Browser, type BrowserContext, type Page } from '@playwright/test';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { apiCall, signUpPastWelcome } from './http';
import { startCloudServer, type RunningServer } from './servers';

let server: RunningServer;
let token = '';
const player = { name: 'Nora Vidal', email: 'nora@example.org', password: 'cavall-g1-f3-2026' };

const api = <T>(path: string, init: { method?: string; body?: unknown } = {}): Promise<T> =>
  apiCall<T>(server.baseUrl, path, { ...init, token });

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  server = await startCloudServer();
  token = await signUpPastWelcome(server.baseUrl, player);
});
test.afterAll(async () => {
  await server?.stop();
});

// A browser of this user (a context of its own: another device, as far as the server knows).
async function signedInBrowser(browser: Browser): Promise<BrowserContext> {
  const context = await browser.newContext();
  await context.addInitScript((t) => localStorage.setItem('token', t), token);
  return context;
}

async function collectionId(name: string): Promise<string> {
  const list = await api<{ id: string; name: string }[]>('/collections');
  return String(list.find((c) => c.name === name)!.id);
}

test('a pasted game with an illegal move is named, and kept up to it only when asked', async ({
  browser,
}) => {
  const context = await signedInBrowser(browser);
  const page = await context.newPage();
  await page.goto(`${server.baseUrl}/`);
  await page.getByTestId('paste-pgn').click();
  const paste = page.getByTestId('paste-pgn-dialog');
  await paste.getByTestId('paste-text').fill('1. e4 e5 2. Nf3 Nc6 3. Ke3 Nf6 4. Nc3 *');
  await paste.getByTestId('paste-new-name').fill('Illegal');
  await paste.getByRole('button', { name: 'Import', exact: true }).click();

  const progress = page.getByTestId('import-progress');
  await expect(progress.getByTestId('import-summary')).toBeVisible({ timeout: 60_000 });
  await expect(progress.getByTestId('import-new')).toHaveText('0');
  await expect(progress.getByTestId('import-errors')).toHaveText('1');
  await expect(progress.getByTestId('import-summary')).toContainText('no game in the file could be read');
  await expect(progress.getByTestId('import-log')).toContainText(
    'Game 1 (? - ?), line 1: 3. Ke3 is not a legal move; the game was not imported',
  );
  await expect(progress.getByTestId('import-log')).toContainText('1 game in the file');
  await expect(progress.getByTestId('import-illegal')).toContainText('1 game has an illegal move');

  await progress.getByTestId('import-keep-partial').click();
  await expect(progress.getByTestId('import-illegal')).toContainText('kept only up to its illegal move', {
    timeout: 60_000,
  });
  await expect(progress.getByTestId('import-new')).toHaveText('1');
  await expect(progress.getByTestId('import-errors')).toHaveText('0');
  await expect(progress.getByTestId('import-log')).toContainText('the 4 moves read before it were kept');
  const games = await api<{ games: { id: string }[] }>(`/collections/${await collectionId('Illegal')}/games`);
  expect(games.games).toHaveLength(1);
  const moves = await api<unknown[]>(`/games/${games.games[0]!.id}/moves`);
  expect(moves).toHaveLength(4);
  await context.close();
});

test('PGN with an illegal move pasted into a move list changes nothing until the user keeps what precedes it', async ({
  browser,
}) => {
  const id = String(
    (await api<{ id: string }>('/collections', { method: 'POST', body: { name: 'Into the list' } })).id,
  );
  const { gameId } = await api<{ gameId: string }>(`/collections/${id}/import-one`, {
    method: 'POST',
    body: { pgn: '[White "Ada"]\n[Black "Ben"]\n\n1. d4 d5 *' },
  });
  const moves = async () =>
    (await api<{ moveSan: string }[]>(`/games/${gameId}/moves`)).map((n) => n.moveSan);
  const context = await signedInBrowser(browser);
  const page = await context.newPage();
  await page.goto(`${server.baseUrl}/games/${gameId}`);
  await expect(page.getByTestId('notation')).toContainText('d5');
  // What the clipboard hands the page when the user pastes.
  const paste = (text: string) =>
    page.evaluate((t) => {
      const data = new DataTransfer();
      data.setData('text/plain', t);
      document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true }));
    }, text);
  const pgn = '1. d4 d5 2. c4 e6 3. Ke3 Nf6 4. Nc3 *';

  await paste(pgn);
  const question = page.getByTestId('confirm-dialog');
  await expect(question).toContainText(
    '3. Ke3 (line 1, column 22) is not a legal move where it stands. Nothing has been changed.',
  );
  await question.getByRole('button', { name: 'Cancel' }).click();
  await expect(question).toBeHidden();
  expect(await moves()).toEqual(['d4', 'd5']);
  await expect(page.getByTestId('notation')).not.toContainText('c4');

  await paste(pgn);
  await question.getByRole('button', { name: 'Keep the moves before it' }).click();
  await expect(page.getByTestId('notation')).toContainText('e6');
  expect(await moves()).toEqual(['d4', 'd5', 'c4', 'e6']);
  await expect(page.getByTestId('notation')).not.toContainText('Nf6');
  await context.close();
});

test('a new collection is not left behind when its file cannot be imported', async ({ browser }) => {
  const scratch = mkdtempSync(join(tmpdir(), 'vesklar-new-collection-'));
  const files = {
    foreign: join(scratch, 'Club base.cbv'),
    broken: join(scratch, 'Broken.zip'),
  };
  writeFileSync(files.foreign, Buffer.from([0x00, 0x01, 0x02, 0x03]));
  writeFileSync(files.broken, 'PK\x03\x04 not an archive after all');
  const context = await signedInBrowser(browser);
  const page = await context.newPage();
  const names = async () => (await api<{ name: string }[]>('/collections')).map((c) => c.name);
  const before = await names();
  try {
    for (const [file, error] of [
      [files.foreign, "Files .cbv and .2cbv are another program's compressed databases"],
      [files.broken, ''],
    ] as const) {
      await page.goto(`${server.baseUrl}/`);
      await page.getByTestId('new-collection-button').click();
      const form = page.getByTestId('new-collection');
      await form.locator('input[name=file]').setInputFiles(file);
      await form.getByRole('button', { name: 'Create' }).click();
      const shown = form.getByTestId('dialog-error');
      await expect(shown).toBeVisible();
      if (error) await expect(shown).toContainText(error);
      await expect(form).toBeVisible();
      expect(await names()).toEqual(before);
    }
  } finally {
    rmSync(scratch, { recursive: true, force: true });
    await context.close();
  }
});

test("a change made in the user's other browser shows up by itself", async ({ browser }) => {
  const id = String(
    (await api<{ id: string }>('/collections', { method: 'POST', body: { name: 'Shared' } })).id,
  );
  const here = await signedInBrowser(browser);
  const page = await here.newPage();
  await page.goto(`${server.baseUrl}/collections/${id}`);
  await expect(page.getByTestId('games-total')).toHaveText('0 games');

  const there = await signedInBrowser(browser);
  const other = await there.newPage();
  await other.goto(`${server.baseUrl}/collections/${id}`);
  await expect(other.getByTestId('games-total')).toHaveText('0 games');
  // The other browser adds a game; this one never reloads.
  await other.evaluate(
    async ({ base, id, token }) => {
      const res = await fetch(`${base}/api/collections/${id}/import-one`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
        body: JSON.stringify({ pgn: '[White "Far"]\n[Black "Away"]\n\n1. d4 d5 *' }),
      });
      if (!res.ok) throw new Error(await res.text());
    },
    { base: server.baseUrl, id, token },
  );
  await expect(page.getByTestId('games-total')).toHaveText('1 game', { timeout: 10_000 });
  await expect(page.getByTestId('game-row')).toContainText('Far');
  await expect(other.getByTestId('games-total')).toHaveText('1 game', { timeout: 10_000 });
  await here.close();
  await there.close();
});

// Each tab opens the notification stream; the browser allows six connections to a host, so tabs that
// each held a stream of their own once queued behind the others' and never loaded. One stream is
// shared by the user's tabs now: every tab and every reload loads (how fast is the benchmarks' matter).
test("eight tabs of one user each load, none waiting behind another tab's stream", async ({ browser }) => {
  const context = await signedInBrowser(browser);
  const opened: Page[] = [];
  // A first tab warms the page's files, as a user's first window does.
  const first = await context.newPage();
  await first.goto(`${server.baseUrl}/`);
  await expect(first.getByTestId('collections-home')).toBeVisible();
  opened.push(first);
  for (let i = 1; i < 8; i++) {
    const tab = await context.newPage();
    await tab.goto(`${server.baseUrl}/`);
    await expect(tab.getByTestId('collections-home')).toBeVisible({ timeout: 10_000 });
    opened.push(tab);
  }
  // And a reload of each, which once queued behind the streams still open.
  for (const tab of opened.slice(1, 4)) {
    await tab.reload();
    await expect(tab.getByTestId('collections-home')).toBeVisible({ timeout: 10_000 });
  }
  await context.close();
});
