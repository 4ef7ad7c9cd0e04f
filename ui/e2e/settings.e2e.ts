// A player's settings in a plain browser against a real server: move tags created, renamed,
// recoloured and deleted (and taken off the moves that carried them), the notation preferences as the
// move list shows them, figurines drawn in the typeface of their set, bad input refused, and the
// collection layout kept in the preferences record.
import { expect, test, type Page } from '@playwright/test';
import { apiCall, signUpPastWelcome } from './http';
import { startCloudServer, type RunningServer } from './servers';

const player = { name: 'Greta Mas', email: 'greta@example.org', password: 'dama-h5-f7-2026' };
const pgn = `[Event "Club"]
[White "Anna"]
[Black "Bernat"]
[Result "*"]

1. e4 {[%clk 1:30:00]} e5 {[%clk 1:29:30]} 2. Nf3 {[%clk 1:25:10] Develops with tempo} (2. Bc4 Nc6)
2... Nc6 {[%clk 1:20:00]} *
`;

let server: RunningServer;
let token = '';
let gameId = '';
const api = <T>(path: string, init: { method?: string; body?: unknown } = {}): Promise<T> =>
  apiCall<T>(server.baseUrl, path, { ...init, token });
const storedPrefs = () => api<Record<string, unknown>>('/auth/preferences');
const storedTags = () => api<{ id: string; name: string; color: string }[]>('/tags');

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  server = await startCloudServer();
  token = await signUpPastWelcome(server.baseUrl, player);
  const { id } = await api<{ id: string }>('/collections', { method: 'POST', body: { name: 'Club' } });
  await api(`/collections/${id}/import-one`, { method: 'POST', body: { pgn } });
  const list = await api<{ games: { id: string }[] }>(`/collections/${id}/games`);
  gameId = String(list.games[0]!.id);
});
test.afterAll(async () => {
  await server?.stop();
});

async function open(page: Page, path: string) {
  await page.addInitScript((t) => localStorage.setItem('token', t), token);
  await page.goto(`${server.baseUrl}${path}`);
}

const move = (page: Page, text: string) =>
  page
    .getByTestId('move')
    .filter({ hasText: new RegExp(`^${text}`) })
    .first();

test('move tags are made in the settings, offered on moves, and deleted with their uses', async ({
  page,
}) => {
  await open(page, '/settings?section=tags');
  const section = page.getByTestId('tags-section');
  await expect(section.getByTestId('tags-none')).toHaveText("You don't have any tags yet.");

  const form = section.getByTestId('tag-new');
  await form.getByRole('button', { name: 'Create tag' }).click();
  await expect(section.getByTestId('tag-error')).toHaveText('Enter a name of 1 to 60 characters.');
  await form.locator('input[name=name]').fill('  Sacrifice ');
  await form.getByRole('button', { name: 'Create tag' }).click();
  await expect(section.getByTestId('tag-row')).toHaveCount(1);
  await expect.poll(storedTags).toEqual([expect.objectContaining({ name: 'Sacrifice', color: '#3b82f6' })]);
  // The same name again is refused by the server and nothing is added.
  await form.locator('input[name=name]').fill('Sacrifice');
  await form.getByRole('button', { name: 'Create tag' }).click();
  await expect(section.getByTestId('tag-error')).toBeVisible();
  expect(await storedTags()).toHaveLength(1);

  const row = section.getByTestId('tag-row');
  await row.getByTestId('tag-name').fill('Exchange sacrifice');
  await row.getByTestId('tag-rename').click();
  await row.getByTestId('tag-color').fill('#aa2200');
  await expect
    .poll(storedTags)
    .toEqual([expect.objectContaining({ name: 'Exchange sacrifice', color: '#aa2200' })]);

  // The move menu offers the tag; put on a move, it shows as a chip in its colour.
  await page.goto(`${server.baseUrl}/games/${gameId}`);
  await move(page, '2\\. ?Nf3').click({ button: 'right' });
  await page.getByTestId('menu-tags').getByRole('menuitemcheckbox', { name: 'Exchange sacrifice' }).click();
  const chip = move(page, '2\\. ?Nf3').locator('.vk-tag-chip');
  await expect(chip).toHaveText('Exchange sacrifice');
  await expect(chip).toHaveCSS('background-color', 'rgb(170, 34, 0)');

  // Deleting the tag takes it off the move too.
  await page.goto(`${server.baseUrl}/settings?section=tags`);
  await page.getByTestId('tag-delete').click();
  const dialog = page.getByTestId('tag-delete-dialog');
  await expect(dialog).toContainText('«Exchange sacrifice» will be deleted and taken off every move');
  await dialog.getByTestId('tag-delete-confirm').click();
  await expect(page.getByTestId('tags-none')).toBeVisible();
  expect(await storedTags()).toEqual([]);
  await page.goto(`${server.baseUrl}/games/${gameId}`);
  await expect(move(page, '2\\. ?Nf3')).toBeVisible();
  await expect(page.getByTestId('notation').locator('.vk-tag-chip')).toHaveCount(0);
});

test('notation preferences show in the move list, figurines in the typeface of their set', async ({
  page,
}) => {
  await open(page, '/settings');
  await page.getByTestId('pref-commentTextSize').selectOption('20');
  await page.getByTestId('pref-clockDisplay').selectOption('minutes');
  await page.getByTestId('pref-clockSideLetter').check();
  await page.getByTestId('pref-moveColor-main').fill('#aa0000');
  await page.getByTestId('pref-notation').selectOption('figurine');
  await page.getByTestId('pref-figurineSet').selectOption('sans-outline');
  await expect.poll(storedPrefs).toMatchObject({
    commentTextSize: 20,
    clockDisplay: 'minutes',
    clockSideLetter: true,
    moveColors: { main: '#aa0000' },
    notation: 'figurine',
    figurineSet: 'sans-outline',
  });

  await page.goto(`${server.baseUrl}/games/${gameId}`);
  const notation = page.getByTestId('notation');
  await expect(notation.getByTestId('comment').filter({ hasText: 'Develops' })).toHaveCSS(
    'font-size',
    '20px',
  );
  await expect(notation).toHaveCSS('font-size', '22px');
  await expect(notation.getByTestId('clock').first()).toHaveText("W 90'");
  const knight = page.getByTestId('move').filter({ hasText: 'f3' }).first();
  await expect(knight).toHaveCSS('color', 'rgb(170, 0, 0)');
  const sign = knight.locator('.vk-figurine');
  await expect(sign).toHaveText('♘');
  await expect(sign).toHaveCSS('font-family', /^"Vesklar Figurines Sans"/);
  // The set's own typeface came with the interface and drew the sign.
  const loaded = await page.evaluate(async () => {
    await document.fonts.ready;
    return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/"/g, ''));
  });
  expect(loaded).toContain('Vesklar Figurines Sans');

  // Each set draws in its own family.
  await page.goto(`${server.baseUrl}/settings`);
  await page.getByTestId('pref-figurineSet').selectOption('noto');
  await page.goto(`${server.baseUrl}/games/${gameId}`);
  await expect(knight.locator('.vk-figurine')).toHaveText('♞');
  await expect(knight.locator('.vk-figurine')).toHaveCSS('font-family', /^"Vesklar Figurines Noto"/);
});

test('bad input changes nothing; the collection layout is kept in the record', async ({ page }) => {
  await open(page, '/settings');
  const depth = page.getByTestId('pref-repMoveDepth');
  await depth.fill('0');
  await expect(page.getByTestId('pref-repMoveDepth-error')).toHaveText('Enter a whole number from 1 to 50.');
  await depth.fill('51');
  await expect(page.getByTestId('pref-repMoveDepth-error')).toBeVisible();
  await depth.fill('12');
  await expect(page.getByTestId('pref-repMoveDepth-error')).toHaveCount(0);
  await expect.poll(async () => (await storedPrefs()).repMoveDepth).toBe(12);

  // The last layout offered cannot be taken away.
  await page.getByTestId('pref-collectionViews-compact').uncheck();
  await expect(page.getByTestId('pref-collectionViews-cards')).toBeDisabled();
  await expect.poll(async () => (await storedPrefs()).collectionViews).toEqual(['cards']);
  await page.getByTestId('pref-collectionViews-compact').check();
  await expect.poll(async () => (await storedPrefs()).collectionViews).toEqual(['cards', 'compact']);

  await page.goto(`${server.baseUrl}/`);
  await page.getByRole('group', { name: 'View' }).getByRole('button', { name: 'Compact' }).click();
  await expect.poll(async () => (await storedPrefs()).collectionViewMode).toBe('compact');
  // Another device chose cards: the record wins over what this window remembered.
  await api('/auth/preferences', {
    method: 'PATCH',
    body: { ...(await storedPrefs()), collectionViewMode: 'cards' },
  });
  await page.evaluate(() => localStorage.removeItem('ee_prefs'));
  await page.reload();
  await expect(
    page.getByRole('group', { name: 'View' }).getByRole('button', { name: 'Cards' }),
  ).toHaveAttribute('aria-pressed', 'true');
});
