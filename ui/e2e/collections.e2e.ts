// A player's collections in a plain browser against a real server: a PGN file imported with its
// progress and summary, the same file again, search with and without accents, paging, bulk move,
// copy and delete, the recycle bin, the duplicates and ECO tools, an exported selection imported
// again, and pasted PGN and FEN.
import { expect, test, type Page } from '@playwright/test';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { apiCall } from './http';
import { startCloudServer, uiRoot, type RunningServer } from './servers';

// The shared corpus lies beside the clone; without it, a sample of the same file in the repository.
const corpusFile = resolve(uiRoot, '../../shared/corpus/Capablanca.pgn');
const pgnFile = existsSync(corpusFile) ? corpusFile : resolve(uiRoot, 'e2e/fixtures/capablanca-sample.pgn');
const gamesInFile = readFileSync(pgnFile, 'latin1').match(/^\[Event /gm)!.length;
const accents = readFileSync(resolve(uiRoot, 'e2e/fixtures/accents.pgn'), 'utf8');

let server: RunningServer;
let token = '';
const scratch = mkdtempSync(join(tmpdir(), 'vesklar-collections-'));
const player = { name: 'Carla Pons', email: 'carla@example.org', password: 'alfil-c4-f7-2026' };

const api = <T>(path: string, init: { method?: string; body?: unknown } = {}): Promise<T> =>
  apiCall<T>(server.baseUrl, path, { ...init, token });

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  server = await startCloudServer();
  await api('/auth/register', { method: 'POST', body: { ...player, website: '', lang: 'en' } });
  ({ token } = await api<{ token: string }>('/auth/login', {
    method: 'POST',
    body: { login: player.email, username: player.email, password: player.password },
  }));
  await api('/onboarding/skip', { method: 'POST' });
});
test.afterAll(async () => {
  await server?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

// The session the sign-in page would have stored, so each journey starts on its own screen.
async function open(page: Page, path: string) {
  await page.addInitScript((t) => localStorage.setItem('token', t), token);
  await page.goto(`${server.baseUrl}${path}`);
}

const rows = (page: Page) => page.getByTestId('game-row');
const total = (page: Page) => page.getByTestId('games-total');

async function collectionId(name: string): Promise<string> {
  const list = await api<{ id: string; name: string }[]>('/collections');
  return String(list.find((c) => c.name === name)!.id);
}

async function waitForImport(page: Page) {
  const dialog = page.getByTestId('import-progress');
  await expect(dialog.getByTestId('import-summary')).toBeVisible({ timeout: 120_000 });
  return dialog;
}

test('a PGN file comes in with its progress and summary, and a second time only on request', async ({
  page,
}) => {
  await open(page, '/');
  await expect(page.getByTestId('collections-home')).toBeVisible();
  await page.getByTestId('new-collection-button').click();
  const form = page.getByTestId('new-collection');
  await form.locator('input[name=file]').setInputFiles(pgnFile);
  // The name comes from the file.
  await expect(form.locator('input[name=name]')).toHaveValue(/capablanca/i);
  await form.locator('input[name=name]').fill('Capablanca');
  await form.getByRole('button', { name: 'Create' }).click();

  const progress = await waitForImport(page);
  await expect(progress).toContainText('Import complete');
  const added = Number(await progress.getByTestId('import-new').textContent());
  const skipped = Number(await progress.getByTestId('import-duplicates').textContent());
  const failed = Number(await progress.getByTestId('import-errors').textContent());
  expect(added + skipped + failed).toBe(gamesInFile);
  expect(added).toBeGreaterThan(50);
  await expect(progress.getByTestId('import-summary')).toContainText(/games added/);
  await progress.getByRole('button', { name: 'Close' }).click();
  await expect(page).toHaveURL(/\/collections\/\d+$/);
  await expect(total(page)).toHaveText(`${added.toLocaleString('en', { useGrouping: true })} games`);

  // The same file again: the duplicate-file dialog, then an import that adds nothing.
  await page.getByTestId('import-file-input').setInputFiles(pgnFile);
  const duplicate = page.getByTestId('import-duplicate');
  await expect(duplicate).toContainText('File already imported');
  await expect(duplicate).toContainText('was already imported into this collection');
  await duplicate.getByRole('button', { name: 'Import anyway' }).click();
  const again = await waitForImport(page);
  await expect(again.getByTestId('import-new')).toHaveText('0');
  await expect(again.getByTestId('import-summary')).toContainText('Nothing was added');
  await again.getByRole('button', { name: 'Close' }).click();

  // The history lists both imports.
  await page.getByTestId('tools-menu').click();
  await page.getByTestId('tool-history').click();
  await expect(page.getByTestId('import-history-row')).toHaveCount(2);
  await page.getByTestId('import-history').getByRole('button', { name: 'Close' }).click();
});

test('the list pages through, and searches with and without accents', async ({ page }) => {
  const id = await collectionId('Capablanca');
  const { total: count } = await api<{ total: number }>(`/collections/${id}/games?limit=1`);
  await open(page, `/collections/${id}`);
  await page.getByTestId('page-size').selectOption('25');
  const pages = Math.ceil(count / 25);
  await expect(rows(page)).toHaveCount(25);
  await expect(page.getByTestId('page-info')).toHaveText(`Page 1 of ${pages}`);
  const firstOnPage1 = await rows(page).first().getAttribute('data-id');
  await page.getByTestId('page-next').click();
  await expect(page.getByTestId('page-info')).toHaveText(`Page 2 of ${pages}`);
  await expect(rows(page).first()).not.toHaveAttribute('data-id', firstOnPage1!);
  // The view is kept for the session: back on the collection, page 2 at 25 a page.
  await page.goto(`${server.baseUrl}/`);
  await page.goto(`${server.baseUrl}/collections/${id}`);
  await expect(page.getByTestId('page-info')).toHaveText(`Page 2 of ${pages}`);
  await expect(page.getByTestId('page-size')).toHaveValue('25');

  // Pasted PGN into a new collection, whose name comes from the first event.
  await page.goto(`${server.baseUrl}/`);
  await page.getByTestId('paste-pgn').click();
  const paste = page.getByTestId('paste-pgn-dialog');
  await paste.getByTestId('paste-text').fill(accents);
  await expect(paste.getByTestId('paste-new-name')).toHaveValue('City Ch 1985');
  await paste.getByTestId('paste-new-name').fill('Accents');
  await paste.getByRole('button', { name: 'Import', exact: true }).click();
  const progress = await waitForImport(page);
  await expect(progress.getByTestId('import-summary')).toHaveText('4 games added.');
  await progress.getByRole('button', { name: 'Open the collection' }).click();
  await expect(total(page)).toHaveText('4 games');

  const search = page.getByTestId('games-search');
  for (const [words, players] of [
    ['séville', ['Müller, Jörg', 'Pérez, José']],
    ['seville', ['Müller, Jörg', 'Pérez, José']],
    ['berg 1985', ['Lindberg, Nils']],
    ['GOTEBORG', ['Lindberg, Nils']],
  ] as const) {
    await search.fill(words);
    await expect
      .poll(async () => (await rows(page).locator('td[data-column=white]').allTextContents()).sort())
      .toEqual(players);
  }
  await search.fill('');
  await expect(rows(page)).toHaveCount(4);
});

test('bulk move, copy and delete, and the recycle bin', async ({ page }) => {
  const source = await collectionId('Accents');
  const target = String(
    (await api<{ id: string }>('/collections', { method: 'POST', body: { name: 'Target', uses: [] } })).id,
  );
  await open(page, `/collections/${source}`);
  await expect(rows(page)).toHaveCount(4);

  // Click the first box, Shift-click the third: three rows.
  const boxes = page.getByTestId('select-game');
  await boxes.nth(0).click();
  await boxes.nth(2).click({ modifiers: ['Shift'] });
  await expect(page.getByTestId('selection-bar')).toContainText('3 games selected');
  await page.getByTestId('bulk-copy').click();
  await page.getByTestId('move-copy-target').selectOption(target);
  await page.getByTestId('move-copy-confirm').click();
  await expect(page.getByText('3 games copied to «Target».')).toBeVisible();
  await expect(total(page)).toHaveText('4 games');

  await page.getByTestId('selection-bar').getByRole('button', { name: 'Clear selection' }).click();
  await boxes.nth(3).click();
  await page.getByTestId('bulk-move').click();
  await page.getByTestId('move-copy-target').selectOption(target);
  await page.getByTestId('move-copy-confirm').click();
  await expect(total(page)).toHaveText('3 games');
  expect((await api<{ total: number }>(`/collections/${target}/games`)).total).toBe(4);

  await boxes.nth(0).click();
  await boxes.nth(1).click();
  await page.getByTestId('bulk-delete').click();
  const confirm = page.getByTestId('bulk-delete-dialog');
  await expect(confirm).toContainText('Mark the 2 selected games as deleted?');
  await page.getByTestId('bulk-delete-confirm').click();
  await expect(total(page)).toHaveText('1 game');

  await page.getByTestId('deleted-filter').selectOption('only');
  await expect(rows(page)).toHaveCount(2);
  await page.getByTestId('restore-game').first().click();
  await expect(rows(page)).toHaveCount(1);
  await page.getByTestId('deleted-filter').selectOption('hide');
  await expect(total(page)).toHaveText('2 games');
});

test('duplicates found and removed, ECO computed', async ({ page }) => {
  const id = await collectionId('Target');
  await open(page, `/collections/${id}`);
  await expect(rows(page)).toHaveCount(4);
  await rows(page).first().getByTestId('row-menu').click();
  await page.getByRole('menuitem', { name: 'Duplicate' }).click();
  await expect(total(page)).toHaveText('5 games');

  await page.getByTestId('tools-menu').click();
  await page.getByTestId('tool-duplicates').click();
  const tool = page.getByTestId('duplicates-dialog');
  await tool.getByTestId('dup-check').click();
  await expect(tool.getByTestId('dup-found')).toContainText(
    '1 duplicate(s) found. The game with more moves will be kept.',
  );
  await tool.getByTestId('dup-apply').click();
  await expect(tool.getByTestId('dup-applied')).toContainText('1 duplicate game(s) removed.');
  await tool.getByRole('button', { name: 'Close' }).click();
  await expect(total(page)).toHaveText('4 games');

  await page.getByTestId('tools-menu').click();
  await page.getByTestId('tool-eco').click();
  const eco = page.getByTestId('eco-dialog');
  await eco.getByRole('checkbox').check();
  await eco.getByTestId('tool-run').click();
  await expect(eco.getByTestId('tool-result')).toHaveText(/^\d of 4 games updated\.$/);
  await eco.getByRole('button', { name: 'Close' }).click();
  await expect(rows(page).locator('td[data-column=eco]').first()).toHaveText(/^[A-E]\d\d$/);
});

test('an exported selection comes back in, and a pasted FEN opens on the board', async ({ page }) => {
  const id = await collectionId('Capablanca');
  await open(page, `/collections/${id}`);
  await page.getByTestId('page-size').selectOption('25');
  const boxes = page.getByTestId('select-game');
  await boxes.nth(0).click();
  await boxes.nth(1).click();
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByTestId('bulk-export').click(),
  ]);
  expect(download.suggestedFilename()).toBe('Capablanca.pgn');
  const exported = join(scratch, 'export.pgn');
  await download.saveAs(exported);
  expect(readFileSync(exported, 'utf8').match(/^\[Event /gm)).toHaveLength(2);

  await page.goto(`${server.baseUrl}/`);
  await page.getByTestId('new-collection-button').click();
  const form = page.getByTestId('new-collection');
  await form.locator('input[name=file]').setInputFiles(exported);
  await expect(form.locator('input[name=name]')).toHaveValue('export');
  await form.getByRole('button', { name: 'Create' }).click();
  const progress = await waitForImport(page);
  await expect(progress.getByTestId('import-summary')).toHaveText('2 games added.');
  await progress.getByRole('button', { name: 'Close' }).click();
  await expect(total(page)).toHaveText('2 games');

  await page.goto(`${server.baseUrl}/`);
  await page.getByTestId('paste-pgn').click();
  const paste = page.getByTestId('paste-pgn-dialog');
  const fen = 'r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3';
  await paste.getByTestId('paste-text').fill(fen);
  await expect(paste.getByTestId('fen-detected')).toHaveText('A FEN position was detected.');
  await expect(paste.getByRole('button', { name: 'Import', exact: true })).toHaveCount(0);
  await paste.getByRole('button', { name: 'Open on board' }).click();
  await expect(page).toHaveURL(`${server.baseUrl}/tables?fen=${encodeURIComponent(fen)}`);
});

test('a tournament table from a row, the games tree of the collection, a game kept among model games', async ({
  page,
}) => {
  const { id: club } = await api<{ id: string }>('/collections', {
    method: 'POST',
    body: { name: 'Club 2026' },
  });
  const { id: models } = await api<{ id: string }>('/collections', {
    method: 'POST',
    body: { name: 'Classics', uses: ['model'] },
  });
  const game = (round: number, white: string, black: string, result: string, moves: string) =>
    `[Event "Club Ch"]\n[Round "${round}"]\n[White "${white}"]\n[Black "${black}"]\n[Result "${result}"]\n\n${moves} ${result}`;
  for (const pgn of [
    game(1, 'Kim', 'Lee', '1-0', '1. e4 e5 2. Nf3'),
    game(2, 'Lee', 'Mo', '1/2-1/2', '1. e4 c5'),
    game(3, 'Mo', 'Kim', '0-1', '1. d4 d5'),
  ])
    await api(`/collections/${club}/import-one`, { method: 'POST', body: { pgn } });

  await open(page, `/collections/${club}`);
  await expect(rows(page)).toHaveCount(3);
  await rows(page).first().getByTestId('row-menu').click();
  await page.getByTestId('row-tournament').click();
  const table = page.getByTestId('tournament-dialog');
  await expect(table.getByRole('heading')).toHaveText('Club Ch');
  const standings = table.getByTestId('tournament-player');
  await expect(standings).toHaveCount(3);
  await expect(standings.nth(0)).toContainText('Kim');
  await expect(standings.nth(0).getByTestId('tournament-points')).toHaveText('2');
  await expect(standings.nth(1).getByTestId('tournament-points')).toHaveText('½');
  // Kim's win against Mo, in Mo's column, opens that game.
  await standings.nth(0).locator('td').nth(5).getByRole('button', { name: '1' }).click();
  await expect(page).toHaveURL(/\/games\/\d+$/);
  await expect(page.getByTestId('game-title')).toContainText('Mo');

  // The tree of the whole collection: two first moves, 1. e4 played in two games.
  await open(page, `/collections/${club}`);
  await page.getByTestId('tools-menu').click();
  await page.getByTestId('tool-tree').click();
  const tree = page.getByTestId('games-tree-dialog');
  await expect(tree.getByTestId('tree-games')).toHaveText('3 games');
  const next = tree.getByTestId('tree-next').locator('li');
  await expect(next).toHaveCount(2);
  await expect(next.first()).toContainText('1. e4');
  await expect(next.first()).toContainText('2 games');
  await next.first().getByRole('button').click();
  await expect(next).toHaveCount(2);
  for (const reply of ['1… e5', '1… c5'])
    await expect(next.filter({ hasText: reply })).toContainText('1 game');
  await tree.getByRole('button', { name: 'Close' }).click();

  // The only model-games collection takes the game straight away.
  await rows(page).first().click();
  await page.getByTestId('more-actions').click();
  await page.getByTestId('more-model-games').click();
  await expect(page.getByText('Game copied to “Classics”')).toBeVisible();
  await expect.poll(async () => (await api<{ total: number }>(`/collections/${models}/games`)).total).toBe(1);
});
