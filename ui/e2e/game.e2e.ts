// A player edits an imported game on the game page in a plain browser against a real server: moves
// by drag and by click, castling onto the rook, variations promoted, a move replaced, trims and a
// delete, symbols, comments, a comment colour, a clock, drawings, headers; the exported PGN holds
// exactly that; keyboard and the variant picker; the newest kept version restored; a copy in another
// collection; and a reader who cannot change anything.
import { expect, test, type Page } from '@playwright/test';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { apiCall } from './http';
import { startCloudServer, uiRoot, type RunningServer } from './servers';

const fixture = readFileSync(resolve(uiRoot, 'e2e/fixtures/game-page.pgn'), 'utf8');
const owner = { name: 'Dani Roca', email: 'dani@example.org', password: 'cavall-f3-g5-2026' };
const reader = { name: 'Eva Soler', email: 'eva@example.org', password: 'torre-d1-d8-2026' };

let server: RunningServer;
const tokens: Record<string, string> = {};
let collectionId = '';
let gameId = '';

const api = <T>(path: string, init: { method?: string; body?: unknown; as?: string } = {}) =>
  apiCall<T>(server.baseUrl, path, { ...init, token: tokens[init.as ?? owner.email] });

async function signUp(who: { name: string; email: string; password: string }) {
  await api('/auth/register', { method: 'POST', body: { ...who, website: '', lang: 'en' } });
  const { token } = await api<{ token: string }>('/auth/login', {
    method: 'POST',
    body: { login: who.email, username: who.email, password: who.password },
  });
  tokens[who.email] = token;
  await api('/onboarding/skip', { method: 'POST', as: who.email });
}

interface Node {
  id: string;
  parentId: string | null;
  moveSan: string;
  moveNumber: number;
  isWhiteMove: boolean;
  isMainLine: boolean;
  nag: number | null;
  nag2: number | null;
  commentBefore: string | null;
  commentAfter: string | null;
  cbAnnotations: { clk?: number } | null;
  boardAnnotations: { arrows?: string[][]; squares?: Record<string, string> } | null;
}
const moves = () => api<Node[]>(`/games/${gameId}/moves`);
const node = async (san: string, moveNumber: number) =>
  (await moves()).find((n) => n.moveSan === san && n.moveNumber === moveNumber);

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  server = await startCloudServer();
  await signUp(owner);
  await signUp(reader);
  ({ id: collectionId } = await api<{ id: string }>('/collections', {
    method: 'POST',
    body: { name: 'Club games' },
  }));
  await api(`/collections/${collectionId}/import-one`, { method: 'POST', body: { pgn: fixture } });
  const list = await api<{ games: { id: string }[] }>(`/collections/${collectionId}/games`);
  gameId = String(list.games[0]!.id);
});
test.afterAll(async () => {
  await server?.stop();
});

async function open(page: Page, as = owner.email) {
  await page.addInitScript((t) => localStorage.setItem('token', t), tokens[as]!);
  await page.goto(`${server.baseUrl}/games/${gameId}`);
  await expect(page.getByTestId('notation')).toContainText('Bb5');
}

// The centre of a square on the board shown from White's side.
async function square(page: Page, name: string) {
  const box = (await page.getByTestId('board').boundingBox())!;
  const cell = box.width / 8;
  const file = name.charCodeAt(0) - 97;
  const rank = Number(name[1]);
  return { x: box.x + (file + 0.5) * cell, y: box.y + (8 - rank + 0.5) * cell };
}
async function drag(page: Page, from: string, to: string, button: 'left' | 'right' = 'left') {
  const a = await square(page, from);
  const b = await square(page, to);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down({ button });
  await page.mouse.move(b.x, b.y, { steps: 6 });
  await page.mouse.up({ button });
}
async function clickMove(page: Page, from: string, to: string) {
  const a = await square(page, from);
  const b = await square(page, to);
  await page.mouse.click(a.x, a.y);
  await page.mouse.click(b.x, b.y);
}
const move = (page: Page, text: string) =>
  page
    .getByTestId('move')
    .filter({ hasText: new RegExp(`^${text}`) })
    .first();
async function select(page: Page, text: string) {
  await move(page, text).click();
  await expect(move(page, text)).toHaveClass(/vk-current/);
}

test('moves by click and by drag, castling onto the rook, a variation promoted', async ({ page }) => {
  await open(page);
  await select(page, 'a6');
  await clickMove(page, 'b5', 'a4');
  await expect(page.getByTestId('notation')).toContainText('Ba4');
  await drag(page, 'g8', 'f6');
  await expect(move(page, 'Nf6')).toHaveClass(/vk-current/);

  // A second answer to 3. Bb5 becomes a variation, then the main line.
  await select(page, '3\\. ?Bb5');
  await drag(page, 'g8', 'f6');
  await expect(page.getByTestId('notation')).toContainText('(');
  await expect.poll(async () => (await moves()).filter((n) => n.moveSan === 'Nf6').length).toBe(2);
  await page.getByTestId('bar-promote').click();
  await expect.poll(async () => (await node('Nf6', 3))?.isMainLine).toBe(true);
  expect((await node('a6', 3))?.isMainLine).toBe(false);

  // The king dropped on its own h1 rook castles.
  await drag(page, 'e1', 'h1');
  await expect(page.getByTestId('notation')).toContainText('O-O');
  await clickMove(page, 'f6', 'e4');
  // A move made while the previous one is still being saved is refused, so wait for it.
  await expect(move(page, 'Nxe4')).toHaveClass(/vk-current/);
  await drag(page, 'd2', 'd4');
  await expect(page.getByTestId('notation')).toContainText('d4');

  // Replaying the existing move only selects it; with the switch on it repeats as a variation.
  await select(page, '4\\. ?O-O');
  await clickMove(page, 'f6', 'e4');
  await expect.poll(async () => (await moves()).filter((n) => n.moveSan === 'Nxe4').length).toBe(1);
  await expect(move(page, 'Nxe4')).toHaveClass(/vk-current/);

  // An illegal move is refused and snaps back.
  const fen = await page.getByTestId('board').getAttribute('data-fen');
  await drag(page, 'a1', 'a5');
  await expect(page.locator('.vk-board piece.rook.white').first()).toBeVisible();
  await expect(page.getByTestId('board')).toHaveAttribute('data-fen', fen!);
  expect((await moves()).length).toBe(12);
});

test('keyboard navigation and the variant picker', async ({ page }) => {
  await open(page);
  const current = () => page.locator('.vk-move.vk-current');
  await page.keyboard.press('ArrowDown');
  await expect(current()).toContainText('d4');
  await page.keyboard.press('ArrowLeft');
  await expect(current()).toContainText('Nxe4');
  await page.getByTestId('nav-start').click();
  for (const san of ['e4', 'e5', 'Nf3', 'Nc6', 'Bb5']) {
    await page.keyboard.press('ArrowRight');
    await expect(current()).toContainText(san);
  }
  // Two answers to 3. Bb5: the picker opens with the main line first.
  await page.keyboard.press('ArrowRight');
  const picker = page.getByTestId('variant-picker');
  await expect(picker.getByRole('option')).toHaveCount(2);
  await expect(picker.getByRole('option').first()).toContainText('Nf6');
  await expect(picker.getByRole('option').first()).toContainText('Main line');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await expect(picker).toBeHidden();
  await expect(current()).toContainText('a6');
  await page.keyboard.press('ArrowRight');
  await expect(current()).toContainText('Ba4');
  // Up: to the start of the variation, then out of it to the start of the game.
  await page.keyboard.press('ArrowUp');
  await expect(current()).toContainText('a6');
  await page.keyboard.press('ArrowUp');
  await expect(page.getByTestId('game-page')).toHaveAttribute('data-current', '');
  // A digit picks directly; Esc closes the picker without moving.
  for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Escape');
  await expect(picker).toBeHidden();
  await expect(current()).toContainText('Bb5');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('2');
  await expect(current()).toContainText('a6');
});

test('replace a move, trim after and before, delete a line', async ({ page }) => {
  await open(page);
  // In the variation 3... a6 4. Ba4 Nf6, 4. Ba4 becomes 4. Bxc6; 4... Nf6 stays legal.
  await move(page, '4\\. ?Ba4').click({ button: 'right' });
  await page.getByTestId('menu-replace').click();
  await expect(page.getByTestId('replace-banner')).toContainText('Ba4');
  await clickMove(page, 'b5', 'c6');
  await expect(page.getByTestId('replace-banner')).toBeHidden();
  await expect(page.getByTestId('notation')).toContainText('Bxc6');
  expect(await node('Ba4', 4)).toBeUndefined();
  expect((await moves()).filter((n) => n.moveSan === 'Nf6' && n.moveNumber === 4)).toHaveLength(1);

  // A line to delete: 4. d3 beside 4. O-O.
  await select(page, 'Nf6');
  await drag(page, 'd2', 'd3');
  await expect(page.getByTestId('notation')).toContainText('d3');
  await move(page, '4\\. ?d3').click({ button: 'right' });
  await page.getByTestId('menu-delete').click();
  await expect(page.getByTestId('confirm-dialog')).toContainText('d3');
  await page.keyboard.press('Enter');
  await expect.poll(async () => (await node('d3', 4)) === undefined).toBe(true);
  await expect(move(page, 'Nf6')).toHaveClass(/vk-current/);

  // Trim after 4... Nxe4 removes 5. d4.
  await select(page, 'Nxe4');
  await page.getByTestId('bar-trim-after').click();
  await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Trim' }).click();
  await expect.poll(async () => (await node('d4', 5)) === undefined).toBe(true);
  await expect(move(page, 'Nxe4')).toHaveClass(/vk-current/);
});

test('symbols, comments, a colour, a clock and drawings are saved on their moves', async ({ page }) => {
  await open(page);
  await select(page, '4\\. ?O-O');
  await page.getByTestId('symbol-1').click();
  // Opening a group with none of its symbols applies its default at once.
  await page.getByTestId('group-evalWhite').click();
  await page.keyboard.press('Escape');
  await expect.poll(async () => [(await node('O-O', 4))?.nag, (await node('O-O', 4))?.nag2]).toEqual([1, 16]);

  // `?` then `!` within the wait gives ?!.
  await select(page, 'Nxe4');
  await page.keyboard.press('?');
  await page.keyboard.press('!');
  await expect.poll(async () => (await node('Nxe4', 4))?.nag).toBe(6);
  await expect(move(page, 'Nxe4')).toContainText('?!');

  await move(page, 'Nxe4').dblclick();
  await page.getByTestId('comment-text').fill('Poisoned pawn?');
  await page.keyboard.press('Control+Enter');
  await expect(page.getByTestId('comment-dialog')).toBeHidden();
  await page.getByTestId('comment').filter({ hasText: 'Poisoned pawn?' }).click({ button: 'right' });
  await page.getByTestId('colour-red').click();
  await expect
    .poll(async () => (await node('Nxe4', 4))?.boardAnnotations)
    .toMatchObject({ commentColors: { after: '#ef4444' } });

  await move(page, '4\\. ?O-O').click({ button: 'right' });
  await page.getByTestId('menu-clock').click();
  await page.getByTestId('clock-input').fill('1:60');
  await expect(page.getByTestId('clock-dialog')).toContainText('Not a valid time');
  await page.getByTestId('clock-input').fill('90');
  await expect(page.getByTestId('clock-reading')).toHaveText('= 1:30:00');
  await page.getByTestId('clock-dialog').getByRole('button', { name: 'Save' }).click();
  await expect.poll(async () => (await node('O-O', 4))?.cbAnnotations?.clk).toBe(5400);
  await expect(move(page, '4\\. ?O-O').getByTestId('clock')).toHaveText('1:30:00');

  // An arrow and a coloured square drawn just before leaving the move stay on it.
  await select(page, '4\\. ?O-O');
  await drag(page, 'f1', 'e1', 'right');
  const d5 = await square(page, 'd5');
  await page.mouse.click(d5.x, d5.y, { button: 'right' });
  await page.keyboard.press('ArrowRight');
  await expect
    .poll(async () => (await node('O-O', 4))?.boardAnnotations)
    .toMatchObject({
      arrows: [['f1', 'e1', '#34c759']],
      squares: { d5: '#eb4034' },
    });
  expect((await node('Nxe4', 4))?.boardAnnotations?.arrows ?? []).toEqual([]);
});

test('headers are saved, without a speed nobody chose, and the exported PGN holds what was entered', async ({
  page,
}) => {
  await open(page);
  await page.getByTestId('more-actions').click();
  await page.getByTestId('more-headers').click();
  const dialog = page.getByTestId('header-dialog');
  await dialog.getByTestId('header-gameDate').fill('2024.13');
  await expect(dialog.getByTestId('header-save')).toBeDisabled();
  await dialog.getByTestId('header-gameDate').fill('10/05/2024');
  await dialog.getByTestId('header-event').fill('Club final');
  await dialog.getByTestId('header-whiteElo').fill('2100');
  await dialog.getByTestId('header-save').click();
  await expect(dialog).toBeHidden();
  const game = await api<Record<string, unknown>>(`/games/${gameId}`);
  expect(game).toMatchObject({ event: 'Club final', gameDate: '2024.05.10', whiteElo: 2100 });
  expect(game.gameType ?? null).toBeNull();
  await expect(page.getByTestId('game-title')).toContainText('2100');

  const pgn = await api<string>(`/games/${gameId}/pgn`);
  expect(pgn).toContain('[Event "Club final"]');
  expect(pgn).toContain('[Date "2024.05.10"]');
  expect(pgn).toContain('[WhiteElo "2100"]');
  const text = pgn.replace(/\s+/g, ' ');
  expect(text).toMatch(/1\. e4 e5 2\. Nf3 Nc6 3\. Bb5 Nf6 \(3\.\.\. a6 4\. Bxc6 Nf6\) 4\. O-O/);
  expect(text).toMatch(/O-O(!| \$1)/);
  expect(text).toContain('$16');
  expect(text).toContain('[%clk 1:30:00]');
  expect(text).toContain('[%cal Gf1e1]');
  expect(text).toContain('[%csl Rd5]');
  expect(text).toMatch(/Nxe4(\?!| \$6)/);
  expect(text).toContain('{ Poisoned pawn? }');
  expect(text).not.toMatch(/d4|d3|Ba4/);
});

test('an earlier version comes back, and the game is copied to another collection', async ({ page }) => {
  const { id: otherId } = await api<{ id: string }>('/collections', {
    method: 'POST',
    body: { name: 'Study' },
  });
  await open(page);
  await page.getByTestId('more-actions').click();
  await page.getByTestId('more-copy').click();
  await page.getByTestId('copy-target').selectOption({ label: 'Study' });
  await page.getByTestId('copy-run').click();
  await expect(page.getByText('1 game copied to «Study».')).toBeVisible();
  await expect
    .poll(async () => (await api<{ total: number }>(`/collections/${otherId}/games`)).total)
    .toBe(1);

  // The newest kept version is the one before the trim (a header change on a day that already has a
  // version keeps none): a move added since goes away with the restore, and the header comes back.
  await select(page, 'Nxe4');
  await drag(page, 'f1', 'e1');
  await expect.poll(async () => (await node('Re1', 5)) !== undefined).toBe(true);
  await page.getByTestId('more-actions').click();
  await page.getByTestId('more-history').click();
  const history = page.getByTestId('history-dialog');
  const version = history.getByTestId('history-version').first();
  await expect(version).toBeVisible();
  await version.getByTestId('history-restore').click();
  await version.getByTestId('history-confirm').click();
  await expect.poll(async () => (await node('Re1', 5)) === undefined).toBe(true);
  await expect.poll(async () => (await api<{ event: string }>(`/games/${gameId}`)).event).toBe('Club match');
  await expect(page.getByTestId('game-page')).toHaveAttribute('data-current', '');
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('notation')).not.toContainText('Re1');
  await expect(page.getByTestId('game-title')).not.toContainText('2100');
});

test('a kept version opens as a read-only copy and can be restored into its game', async ({ page }) => {
  interface Version {
    id: string;
    copyId: string;
  }
  // A version to open: today's copy is taken before the first change of the day, so a move is
  // deleted to keep one (deleting always keeps a copy).
  const before = await moves();
  const ply = (n: Node) => n.moveNumber * 2 + (n.isWhiteMove ? 0 : 1);
  const last = before.filter((n) => n.isMainLine).sort((a, b) => ply(b) - ply(a))[0]!;
  await api(`/games/${gameId}/nodes/${last.id}`, { method: 'DELETE' });
  const [version] = await api<Version[]>(`/games/${gameId}/history`);
  const copyNodes = await api<Node[]>(`/games/${version!.copyId}/moves`);
  expect(copyNodes.length).toBe(before.length);

  await open(page);
  await expect(page.getByTestId('move')).toHaveCount(before.length - 1);
  await page.getByTestId('more-actions').click();
  await page.getByTestId('more-history').click();
  await page
    .getByTestId('history-dialog')
    .getByTestId('history-version')
    .first()
    .getByRole('button', { name: 'Open' })
    .click();
  await expect(page).toHaveURL(new RegExp(`/games/${version!.copyId}$`));
  const banner = page.getByTestId('snapshot-banner');
  await expect(banner).toContainText('History copy');
  await expect(banner).toContainText('Before deleting moves');
  await expect(banner.getByRole('button', { name: 'Open the original' })).toBeVisible();

  // Edits are refused before anything is sent: no editing bar, a legal move from the start changes
  // nothing.
  await expect(page.getByTestId('annotation-bar')).toHaveCount(0);
  const fen = await page.getByTestId('board').getAttribute('data-fen');
  const sent: string[] = [];
  page.on('request', (r) => {
    if (r.method() !== 'GET') sent.push(`${r.method()} ${r.url()}`);
  });
  await drag(page, 'g1', 'f3');
  await expect(page.getByTestId('board')).toHaveAttribute('data-fen', fen!);
  await page.getByTestId('more-actions').click();
  await expect(page.getByTestId('more-headers')).toHaveCount(0);
  await expect(page.getByTestId('more-history')).toHaveCount(0);
  await page.keyboard.press('Escape');
  expect(sent).toEqual([]);

  // Restoring puts the copy's moves back into the game and opens it.
  await banner.getByTestId('snapshot-restore').click();
  await expect(page).toHaveURL(new RegExp(`/games/${gameId}$`));
  await expect(page.getByTestId('snapshot-banner')).toHaveCount(0);
  await expect(page.getByTestId('move')).toHaveCount(before.length);
  expect((await moves()).length).toBe(before.length);

  // Both games opened are the menu's recent games, the last one first.
  await page.getByTestId('nav-collections').click();
  const recent = page.locator('.vk-menu a[href^="/games/"]');
  await expect(recent).toHaveCount(2);
  await expect(recent.first()).toHaveAttribute('href', `/games/${gameId}`);
  await expect(recent.first()).toHaveText('Anna Puig – Berta Vila');
  await expect(recent.nth(1)).toHaveAttribute('href', `/games/${version!.copyId}`);

  // The History collection lists the copy with its kind.
  const collections = await api<{ id: string; historyYear: number | null }[]>('/collections');
  const historyId = collections.find((c) => c.historyYear !== null)!.id;
  await page.goto(`${server.baseUrl}/collections/${historyId}`);
  await expect(page.locator(`[data-testid="game-row"][data-id="${version!.copyId}"]`)).toContainText(
    'Before deleting moves',
  );
});

test('a reader can step through the game but not change it', async ({ page }) => {
  await api(`/collections/${collectionId}/access`, {
    method: 'POST',
    body: { username: reader.email, role: 'reader' },
  });
  await open(page, reader.email);
  const before = await moves();
  const ply = (n: Node) => n.moveNumber * 2 + (n.isWhiteMove ? 0 : 1);
  const last = before.filter((n) => n.isMainLine).sort((a, b) => ply(b) - ply(a))[0]!;
  await page.keyboard.press('ArrowDown');
  await expect(page.locator('.vk-move.vk-current')).toHaveAttribute('data-node', last.id);
  await expect(page.getByTestId('annotation-bar')).toHaveCount(0);

  // Moves are found by node: a variation's first move carries its number ("3...a6").
  const byNode = (n: Node | undefined) => page.locator(`[data-node="${n!.id}"]`);
  // With White to move after 4... Nxe4, the bishop's legal retreat is refused.
  await byNode(before.find((n) => n.moveSan === 'Nxe4')).click();
  const fen = await page.getByTestId('board').getAttribute('data-fen');
  await drag(page, 'b5', 'a4');
  await expect(page.getByTestId('board')).toHaveAttribute('data-fen', fen!);
  await byNode(before.find((n) => n.moveSan === 'a6')).click({ button: 'right' });
  await expect(page.getByTestId('move-menu')).toHaveCount(0);
  await page.getByTestId('more-actions').click();
  await expect(page.getByTestId('more-headers')).toHaveCount(0);
  await expect(page.getByTestId('more-delete')).toHaveCount(0);
  expect((await moves()).length).toBe(before.length);
});

test('an edit is one request: the list follows it unread and reads the same after a reload', async ({
  page,
}) => {
  await api(`/collections/${collectionId}/import-one`, {
    method: 'POST',
    body: { pgn: '[Event "Edits"]\n[White "Carla"]\n[Black "Dora"]\n\n1. e4 e5 2. Nf3 Nc6 *\n' },
  });
  const list = await api<{ games: { id: string; event?: string }[] }>(`/collections/${collectionId}/games`);
  const editsId = String(list.games.find((g) => g.event === 'Edits')!.id);
  await page.addInitScript((t) => localStorage.setItem('token', t), tokens[owner.email]!);
  await page.goto(`${server.baseUrl}/games/${editsId}`);
  await expect(page.getByTestId('notation')).toContainText('Nc6');

  const listReads: string[] = [];
  const edits: string[] = [];
  page.on('request', (r) => {
    const path = new URL(r.url()).pathname;
    if (!path.startsWith(`/api/games/${editsId}`)) return;
    if (r.method() === 'GET') {
      if (path.endsWith('/moves')) listReads.push(path);
    } else edits.push(`${r.method()} ${path}`);
  });

  // A main-line move, a variation beside it, the variation promoted, a trim after the first move.
  await select(page, 'Nc6');
  await drag(page, 'f1', 'c4');
  await expect(move(page, '3\\. ?Bc4')).toHaveClass(/vk-current/);
  await select(page, 'Nc6');
  await drag(page, 'f1', 'b5');
  await expect(move(page, '3\\. ?Bb5')).toHaveClass(/vk-current/);
  await move(page, '3\\. ?Bb5').click({ button: 'right' });
  await page.getByTestId('menu-promote').click();
  await expect(page.locator('.vk-move.vk-move-main').filter({ hasText: 'Bb5' })).toHaveCount(1);
  await select(page, '1\\. ?e4');
  await page.getByTestId('symbol-1').click();
  await expect(page.getByTestId('notation')).toContainText('e4!');
  await select(page, '2\\. ?Nf3');
  await page.getByTestId('bar-trim-after').click();
  await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Trim' }).click();
  await expect(page.getByTestId('notation')).not.toContainText('Nc6');

  expect(edits).toHaveLength(5);
  expect(listReads).toEqual([]);
  const shown = await page.getByTestId('notation').innerText();
  await page.reload();
  await expect(page.getByTestId('notation')).toContainText('Nf3');
  expect(await page.getByTestId('notation').innerText()).toBe(shown);
});
