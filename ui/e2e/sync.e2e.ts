// Two computers of one account, each a window (a stand-in host bridge) on its own local server, kept
// in step through a real cloud server: a collection uploaded from one shows online on the other,
// comes down, an edit made on one reaches the other by "Update from the cloud", Recent syncs lists
// what ran, and "Keep only on this computer" makes one copy local while the cloud keeps its own. The
// Training page offers the cloud's training collections that are not here yet for download.
import { expect, test, type Browser, type Page } from '@playwright/test';
import { apiCall, signUpPastWelcome } from './http';
import { startCloudServer, startLocalServer, type RunningServer } from './servers';

const player = { name: 'Aina Serra', email: 'aina@example.org', password: 'torre-h1-h8-2026' };
const pgn = `[Event "Club"]\n[White "Aina Serra"]\n[Black "Pau Vidal"]\n[Result "*"]\n\n1. e4 e5 2. Nf3 *\n`;

let cloud: RunningServer;
const locals: RunningServer[] = [];

test.beforeAll(async () => {
  test.setTimeout(180_000);
  cloud = await startCloudServer();
  await signUpPastWelcome(cloud.baseUrl, player);
  locals.push(await startLocalServer(cloud.baseUrl), await startLocalServer(cloud.baseUrl));
});
test.afterAll(async () => {
  for (const s of locals) await s.stop();
  await cloud?.stop();
});

interface Computer {
  page: Page;
  call: <T>(path: string, init?: { method?: string; body?: unknown }) => Promise<T>;
}

// A window of the desktop on `local`: the host bridge answers where its local server is.
async function computer(browser: Browser, local: RunningServer): Promise<Computer> {
  const login = await apiCall<{ token: string; cloudToken: string }>(local.baseUrl, '/auth/login', {
    method: 'POST',
    body: { login: player.email, username: player.email, password: player.password },
  });
  const call = <T>(path: string, init: { method?: string; body?: unknown } = {}) =>
    apiCall<T>(local.baseUrl, path, { ...init, token: login.token });
  await call('/onboarding/skip', { method: 'POST' }).catch(() => {});
  const page = await (await browser.newContext()).newPage();
  await page.addInitScript(
    ({ token, cloudToken, localBase, cloudBase }) => {
      (window as unknown as { __VESKLAR__: unknown }).__VESKLAR__ = {
        core: { invoke: async (name: string) => (name === 'ensure_local_backend' ? localBase : null) },
        event: { listen: async () => () => {} },
      };
      localStorage.setItem('token', token);
      localStorage.setItem('cloudToken', cloudToken);
      localStorage.setItem('localApiBase', localBase);
      localStorage.setItem('serverUrl', cloudBase);
    },
    { token: login.token, cloudToken: login.cloudToken, localBase: local.baseUrl, cloudBase: cloud.baseUrl },
  );
  await page.goto(`${local.baseUrl}/`);
  await expect(page.getByTestId('collections-home')).toBeVisible();
  return { page, call };
}

const item = (page: Page, name: string) =>
  page.getByTestId('collection-item').filter({ has: page.getByText(name, { exact: true }) });

async function menu(page: Page, name: string, entry: string) {
  await item(page, name).getByTestId('collection-menu').click();
  await page.getByTestId(entry).click();
}

test('a collection kept in step between two computers of one account', async ({ browser }) => {
  test.setTimeout(240_000);
  const home = await computer(browser, locals[0]!);
  const { id: collectionId } = await home.call<{ id: string }>('/collections', {
    method: 'POST',
    body: { name: 'Preparation' },
  });
  const { gameId } = await home.call<{ gameId: string }>(`/collections/${collectionId}/import-one`, {
    method: 'POST',
    body: { pgn },
  });
  await home.page.reload();
  await expect(item(home.page, 'Preparation')).toHaveAttribute('data-sync-state', 'offline');
  await menu(home.page, 'Preparation', 'collection-upload');
  await expect(item(home.page, 'Preparation')).toHaveAttribute('data-sync-state', 'synced');

  // The other computer lists it online and downloads it.
  const club = await computer(browser, locals[1]!);
  const online = item(club.page, 'Preparation');
  await expect(online).toHaveAttribute('data-sync-state', 'online');
  await online.getByRole('button', { name: 'Preparation' }).click();
  const download = club.page.getByTestId('download-collection');
  await expect(download).toContainText('1 game.');
  await download.getByTestId('download-confirm').click();
  await expect(download).toBeHidden();
  await expect(item(club.page, 'Preparation')).toHaveAttribute('data-sync-state', 'synced');
  const clubCollection = (await item(club.page, 'Preparation').getAttribute('data-id'))!;
  expect(clubCollection).toMatch(/^\d+$/);
  const clubGames = await club.call<{ games: { id: string; event: string }[] }>(
    `/collections/${clubCollection}/games`,
  );
  expect(clubGames.games.map((g) => g.event)).toEqual(['Club']);

  // An edit on the club's computer reaches home when home updates from the cloud.
  await club.call(`/games/${clubGames.games[0]!.id}`, { method: 'PATCH', body: { event: 'Club final' } });
  await menu(club.page, 'Preparation', 'collection-sync-refresh');
  await expect(club.page.getByText('“Preparation” is in step with the cloud.')).toBeVisible();
  // Home's upload left the same notice a moment ago: the stored game tells when the update is done.
  await menu(home.page, 'Preparation', 'collection-sync-refresh');
  await expect
    .poll(async () => (await home.call<{ event: string }>(`/games/${gameId}`)).event)
    .toBe('Club final');

  // Recent syncs: the upload and the update, by hand, with what went down.
  await home.page.getByTestId('sync-log-open').click();
  const log = home.page.getByTestId('sync-log');
  await expect(log.getByTestId('sync-log-entry')).toHaveCount(2);
  await expect(log.getByTestId('sync-log-entry').first()).toContainText('Manual');
  await expect(log.getByTestId('sync-log-entry').first()).toContainText('↓ 1 games');
  await log.getByRole('button', { name: 'Close' }).click();

  // The club keeps its copy only there; home still has the cloud's.
  await menu(club.page, 'Preparation', 'collection-unlink');
  await club.page.getByTestId('unlink-confirm').click();
  await expect(club.page.getByText('“Preparation” is now only on this computer.')).toBeVisible();
  // Its own copy is local now, and the cloud's is listed beside it, online.
  await expect(club.page.locator(`[data-id="${clubCollection}"]`)).toHaveAttribute(
    'data-sync-state',
    'offline',
  );
  await expect(club.page.locator('[data-sync-state="online"]')).toHaveCount(1);
  await home.page.reload();
  await expect(item(home.page, 'Preparation')).toHaveAttribute('data-sync-state', 'synced');
});

// A collection's own page: its cloud dialog uploads it and lists its syncs; deleting a synced one
// offers this computer only (the cloud keeps it) or everywhere (the cloud copy goes too).
test("a collection's page syncs it and deletes it here only or everywhere", async ({ browser }) => {
  test.setTimeout(240_000);
  const home = await computer(browser, locals[0]!);
  const { id, syncId } = await home.call<{ id: string; syncId: string }>('/collections', {
    method: 'POST',
    body: { name: 'Endgames' },
  });
  await home.call(`/collections/${id}/import-one`, { method: 'POST', body: { pgn } });
  await home.page.goto(`${locals[0]!.baseUrl}/collections/${id}`);
  await home.page.getByTestId('collection-cloud-open').click();
  const dialog = home.page.getByTestId('collection-cloud');
  await expect(dialog.getByTestId('cloud-state')).toHaveText('Local');
  await dialog.getByTestId('cloud-upload').click();
  await expect(dialog.getByTestId('cloud-state')).toHaveText('Synced');
  await dialog.getByTestId('cloud-recent').click();
  const log = home.page.getByTestId('sync-log');
  await expect(log.locator('.vk-sync-log-mine')).toHaveCount(1);
  await expect(log.locator('.vk-sync-log-mine')).toContainText('Endgames');
  await log.getByRole('button', { name: 'Close' }).click();
  await dialog.getByRole('button', { name: 'Close' }).click();

  // The club downloads it, then deletes its copy here only: the cloud still offers it.
  const club = await computer(browser, locals[1]!);
  const cloudToken = await club.page.evaluate(() => localStorage.getItem('cloudToken'));
  await club.call('/sync/run', { method: 'POST', body: { cloudToken, collectionSyncIds: [syncId] } });
  const resolved = await club.call<{ databases: Record<string, string> }>('/sync/resolve', {
    method: 'POST',
    body: { databases: [syncId] },
  });
  const clubId = resolved.databases[syncId]!;
  const deleteFrom = async (page: Page, base: string, collection: string, scope: 'here' | 'everywhere') => {
    await page.goto(`${base}/collections/${collection}`);
    await page.getByTestId('tools-menu').click();
    await page.getByRole('menuitem', { name: 'Delete', exact: true }).click();
    const confirm = page.getByTestId('delete-collection');
    await confirm.getByTestId(`delete-scope-${scope}`).check();
    const typed = confirm.getByTestId('delete-confirm-name');
    if (await typed.isVisible()) await typed.fill('Endgames');
    await confirm.getByTestId('delete-collection-confirm').click();
    await expect(page.getByTestId('collections-home')).toBeVisible();
  };
  await deleteFrom(club.page, locals[1]!.baseUrl, clubId, 'here');
  await expect(item(club.page, 'Endgames')).toHaveAttribute('data-sync-state', 'online');

  // Home deletes it everywhere: gone here and from the cloud's list.
  await deleteFrom(home.page, locals[0]!.baseUrl, id, 'everywhere');
  await expect(item(home.page, 'Endgames')).toHaveCount(0);
  const listed = await home.call<{ collections: { syncId: string }[] }>('/sync/cloud-list', {
    method: 'POST',
    body: { cloudToken },
  });
  expect(listed.collections.map((c) => c.syncId)).not.toContain(syncId);
});

// The Training page lists the cloud's training collections this computer does not have yet and
// downloads one through the collections' own dialog; once here it joins the material.
test('the training page downloads a training collection from the cloud', async ({ browser }) => {
  test.setTimeout(240_000);
  const home = await computer(browser, locals[0]!);
  const made = async (name: string, uses: string[]) => {
    const { id, syncId } = await home.call<{ id: string; syncId: string }>('/collections', {
      method: 'POST',
      body: { name, uses },
    });
    await home.call(`/collections/${id}/import-one`, { method: 'POST', body: { pgn } });
    return syncId;
  };
  const forks = await made('Forks', ['tactics']);
  const scratch = await made('Scratch', []);
  const cloudToken = await home.page.evaluate(() => localStorage.getItem('cloudToken'));
  await home.call('/sync/run', { method: 'POST', body: { cloudToken, collectionSyncIds: [forks, scratch] } });

  const club = await computer(browser, locals[1]!);
  await club.page.goto(`${locals[1]!.baseUrl}/training`);
  const offered = club.page.getByTestId('training-cloud');
  const entry = offered.locator(`[data-sync-id="${forks}"]`);
  await expect(entry).toContainText('Tactics · 1 game');
  // Nothing to train in it: not offered here.
  await expect(offered.locator(`[data-sync-id="${scratch}"]`)).toHaveCount(0);
  await entry.getByTestId('training-cloud-download').click();
  const download = club.page.getByTestId('download-collection');
  await expect(download).toContainText('1 game.');
  await download.getByTestId('download-confirm').click();
  await expect(download).toBeHidden();
  await expect(entry).toHaveCount(0);
  await expect(club.page.locator('.vk-material-card', { hasText: 'Forks' })).toBeVisible();
});
