// The opening reference on the game page. The Lichess explorer, a stand-in on 127.0.0.1, refuses
// without a token and the panel says a token is needed; with a personal token saved in Settings its
// moves show, and clicking them plays on the board (an existing move is selected, a new one added).
// The server's moves table over the game's collection, a move's games, a game opened beside it at the
// position, the speed switch and the player filter; and the repertoire panel over a White repertoire.
import { expect, test, type Page } from '@playwright/test';
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { apiCall } from './http';
import { startCloudServer, startLocalServer, type RunningServer } from './servers';

const player = { name: 'Nil Puig', email: 'nil@example.org', password: 'peo-e4-e5-2026' };
const pgn = `[Event "Casual"]
[White "Nil Puig"]
[Black "Joan Vila"]
[Result "*"]

1. e4 e5 2. Nf3 *
`;
const TOKEN = 'lip_stand_in_token';
// Games beside it in its collection: 1.e4 three times in all (one reaching 1.e4 e5 by 1.e3 e5 2.e4
// would count for e4 at the start only if it played e4 there), 1.d4 once.
const others = [
  `[White "Ona Riera"]\n[Black "Nil Puig"]\n[Result "0-1"]\n\n1. e4 c5 2. Nf3 0-1\n`,
  `[White "Pere Gil"]\n[Black "Ona Riera"]\n[Result "1/2-1/2"]\n\n1. e3 e5 2. e4 1/2-1/2\n`,
  `[White "Nil Puig"]\n[Black "Pere Gil"]\n[Result "1-0"]\n\n1. d4 d5 1-0\n`,
];

let server: RunningServer;
let lichess: Server;
let lichessBase = '';
const asked: IncomingMessage[] = [];
let token = '';
let gameId = '';

const api = <T>(path: string, init: { method?: string; body?: unknown } = {}) =>
  apiCall<T>(server.baseUrl, path, { ...init, token });

// Its answer depends only on the side to move: 1.e4 or 1.d4 from the start, 1...c5 or 1...e5 after.
function explorerAnswer(fen: string) {
  const white = fen.split(' ')[1] === 'w';
  return {
    white: 120,
    draws: 60,
    black: 20,
    opening: white ? null : { eco: 'B00', name: "King's Pawn" },
    moves: white
      ? [
          { san: 'e4', white: 80, draws: 30, black: 10 },
          { san: 'd4', white: 40, draws: 30, black: 10 },
        ]
      : [
          { san: 'c5', white: 50, draws: 20, black: 10 },
          { san: 'e5', white: 30, draws: 40, black: 10 },
        ],
  };
}

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  lichess = createServer((req, res) => {
    const cors = {
      'Access-Control-Allow-Origin': '*',
      'Access-Control-Allow-Headers': 'Authorization',
    };
    if (req.method === 'OPTIONS') return res.writeHead(204, cors).end();
    asked.push(req);
    const url = new URL(req.url ?? '/', 'http://stand-in');
    if (url.pathname !== '/lichess') return res.writeHead(404, cors).end();
    if (req.headers.authorization !== `Bearer ${TOKEN}`) return res.writeHead(401, cors).end('{}');
    res.writeHead(200, { ...cors, 'Content-Type': 'application/json' });
    res.end(JSON.stringify(explorerAnswer(url.searchParams.get('fen') ?? '')));
  });
  await new Promise<void>((done) => lichess.listen(0, '127.0.0.1', done));
  lichessBase = `http://127.0.0.1:${(lichess.address() as AddressInfo).port}`;

  server = await startCloudServer();
  await api('/auth/register', { method: 'POST', body: { ...player, website: '', lang: 'en' } });
  ({ token } = await api<{ token: string }>('/auth/login', {
    method: 'POST',
    body: { login: player.email, username: player.email, password: player.password },
  }));
  await api('/onboarding/skip', { method: 'POST' }).catch(() => {});
  const { id } = await api<{ id: string }>('/collections', { method: 'POST', body: { name: 'Openings' } });
  await api(`/collections/${id}/import-one`, { method: 'POST', body: { pgn } });
  const list = await api<{ games: { id: string }[] }>(`/collections/${id}/games`);
  gameId = String(list.games[0]!.id);
  for (const other of others)
    await api(`/collections/${id}/import-one`, { method: 'POST', body: { pgn: other } });
});
test.afterAll(async () => {
  await server?.stop();
  await new Promise((done) => lichess?.close(done));
});

// The game page with the reference panel under the moves, as wide as the panel area, and the
// repertoire above them.
const PANELS = JSON.stringify({ bottom: 'ref', top: 'rep' });

async function signedIn(page: Page) {
  await page.addInitScript(
    ({ t, base, panels }) => {
      localStorage.setItem('token', t);
      localStorage.setItem('vkLichessExplorerBase', base);
      localStorage.setItem('vkGamePanels', panels);
    },
    { t: token, base: lichessBase, panels: PANELS },
  );
}

interface Node {
  id: string;
  parentId: string | null;
  moveSan: string;
}

test('the Lichess explorer asks for a token, then its moves play on the board', async ({ page }) => {
  await signedIn(page);
  await page.goto(`${server.baseUrl}/settings?section=engine`);
  await page.getByRole('checkbox', { name: 'Opening Explorer' }).check();

  await page.goto(`${server.baseUrl}/games/${gameId}`);
  const panel = page.getByTestId('ref-lichess');
  await expect(panel.getByTestId('ref-lichess-token')).toContainText('asks for a Lichess token');
  expect(asked.at(-1)?.headers.authorization).toBeUndefined();

  // The token is kept on this device and goes to the explorer only.
  await panel.getByRole('link', { name: 'Settings' }).click();
  const field = page.getByLabel('Personal Lichess token');
  await field.fill(TOKEN);
  expect(await page.evaluate(() => localStorage.getItem('lichessToken'))).toBe(TOKEN);

  await page.goto(`${server.baseUrl}/games/${gameId}`);
  await expect(panel.getByRole('button', { name: 'e4' })).toBeVisible();
  await expect(panel).toContainText('200');
  expect(asked.at(-1)?.headers.authorization).toBe(`Bearer ${TOKEN}`);

  // 1.e4 is the game's move: it is selected, not added again.
  const before = await api<Node[]>(`/games/${gameId}/moves`);
  const e4 = before.find((n) => n.moveSan === 'e4' && n.parentId === null)!;
  await panel.getByRole('button', { name: 'e4' }).click();
  await expect(page.getByTestId('game-page')).toHaveAttribute('data-current', e4.id);
  await expect(panel).toContainText("B00 King's Pawn");

  // 1...c5 is new here: it becomes a variation of the game.
  await panel.getByRole('button', { name: 'c5' }).click();
  await expect
    .poll(async () =>
      (await api<Node[]>(`/games/${gameId}/moves`))
        .filter((n) => n.parentId === e4.id)
        .map((n) => n.moveSan)
        .sort(),
    )
    .toEqual(['c5', 'e5']);
  expect(await api<Node[]>(`/games/${gameId}/moves`)).toHaveLength(before.length + 1);

  // Back at the start the answer of a few seconds ago is used again: Lichess is not asked. (The
  // position after 1...c5 is answered first, so its request is counted.)
  await expect(panel.getByRole('button', { name: 'd4' })).toBeVisible();
  const count = asked.length;
  await page.keyboard.press('Home');
  await expect(page.getByTestId('game-page')).toHaveAttribute('data-current', '');
  await expect(panel.getByRole('button', { name: 'd4' })).toBeVisible();
  expect(asked.length).toBe(count);

  // Switched off, the explorer shows and asks nothing, and stays off on this device.
  const explorer = page.getByTestId('ref-explorer');
  await explorer.getByRole('button', { name: 'Active' }).click();
  await expect(explorer.getByRole('button', { name: 'Activate' })).toBeVisible();
  await expect(panel).toHaveCount(0);
  await page.reload();
  await expect(explorer.getByRole('button', { name: 'Activate' })).toBeVisible();
  await page.keyboard.press('ArrowRight');
  await expect(page.getByTestId('game-page')).toHaveAttribute('data-current', e4.id);
  expect(asked.length).toBe(count);
});

test("the collection's moves table: a move's games, a game opened at the position, speed and player filters", async ({
  page,
}) => {
  await signedIn(page);
  await page.goto(`${server.baseUrl}/games/${gameId}`);
  // The shown tab's explorer (a game opened beside keeps its own, hidden).
  const explorer = page.locator('[data-testid="ref-explorer"]:visible');
  await explorer.getByRole('combobox', { name: 'Games from' }).selectOption('collection');
  const moves = explorer.getByTestId('ref-moves');
  await expect(moves.locator('tbody[data-move]')).toHaveCount(3);
  // e4 twice, d4 and e3 once: by number of games, then SAN.
  expect(
    await moves
      .locator('tbody[data-move]')
      .evaluateAll((rows) => rows.map((r) => r.getAttribute('data-move'))),
  ).toEqual(['e4', 'd4', 'e3']);

  // The games of 1.e4 are the two that played it here, not the one that reached 1.e4 later.
  await moves.locator('tbody[data-move="e4"]').getByRole('button', { name: 'Games of this move' }).click();
  const moveGames = moves.getByTestId('ref-move-games');
  await expect(moveGames.locator('tr[data-game]')).toHaveCount(2);
  await expect(moveGames).not.toContainText('Pere Gil');

  // Opened beside the game, at the explorer's position.
  await moveGames.locator('tr[data-game]', { hasText: 'Ona Riera' }).click();
  await expect(page.getByRole('tab')).toHaveCount(2);
  await expect(page.getByRole('tab', { selected: true })).toContainText('Ona Riera');
  await page.getByRole('tab').first().click();

  // Only rapid games: the collection's games have no time control, so they count as classical.
  await explorer.getByRole('button', { name: 'Classical' }).click();
  await expect(explorer.getByTestId('ref-empty')).toHaveText('Position not found in this collection');
  await explorer.getByRole('button', { name: 'Classical' }).click();
  await expect(moves.locator('tbody[data-move]')).toHaveCount(3);

  // The games at the position by one player, on the black side only.
  const asked = page.waitForRequest((r) => /\/positions\/games\?.*playerSearchColor=black/.test(r.url()));
  await explorer.getByPlaceholder('Filter by player…').fill('Ona');
  await explorer.getByRole('checkbox', { name: 'Playing white' }).uncheck();
  expect(new URL((await asked).url()).searchParams.get('playerSearch')).toBe('Ona');
  const here = explorer.getByTestId('ref-position-games');
  await expect(here.locator('tr[data-game]')).toHaveCount(1);
  await expect(here).toContainText('Pere Gil');
});

test("a move's games: a column hidden and one resized are kept on this device", async ({ page }) => {
  await signedIn(page);
  const moveGames = async () => {
    await page.goto(`${server.baseUrl}/games/${gameId}`);
    const explorer = page.locator('[data-testid="ref-explorer"]:visible');
    await explorer.getByRole('combobox', { name: 'Games from' }).selectOption('collection');
    const e4 = explorer.locator('tbody[data-move="e4"]');
    await e4.getByRole('button', { name: 'Games of this move' }).click();
    const list = e4.getByTestId('ref-move-games');
    await expect(list.locator('tr[data-game]')).toHaveCount(2);
    return list;
  };
  let list = await moveGames();
  const layout = (await list.getAttribute('data-layout'))!;
  const head = list.locator('thead th');
  const result = list.locator('th[data-col="result"]');
  await expect(result).toHaveCount(1);
  const shown = await head.count();

  await list.getByTestId('ref-columns').click();
  // A move's games all continue with it: no "Move" column to offer.
  await expect(list.getByTestId('ref-column-move')).toHaveCount(0);
  await list.getByTestId('ref-column-result').click();
  await expect(result).toHaveCount(0);
  await expect(head).toHaveCount(shown - 1);

  // The first column dragged 60 px wider by its edge.
  const first = head.first();
  const before = (await first.boundingBox())!.width;
  const handle = (await first.getByRole('separator').boundingBox())!;
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  await page.mouse.move(handle.x + 30, handle.y + handle.height / 2, { steps: 3 });
  await page.mouse.move(handle.x + handle.width / 2 + 60, handle.y + handle.height / 2, { steps: 3 });
  await page.mouse.up();
  const after = (await first.boundingBox())!.width;
  expect(after).toBeGreaterThan(before + 50);

  list = await moveGames();
  expect(await list.getAttribute('data-layout')).toBe(layout);
  await expect(list.locator('th[data-col="result"]')).toHaveCount(0);
  expect(Math.abs((await list.locator('thead th').first().boundingBox())!.width - after)).toBeLessThan(2);

  // By keyboard: the arrow keys on a column's edge widen it.
  const second = list.locator('thead th').nth(1);
  const narrower = (await second.boundingBox())!.width;
  await second.getByRole('separator').focus();
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await expect.poll(async () => (await second.boundingBox())!.width).toBeGreaterThan(narrower + 30);

  // Fitting makes every column as wide as its content, within the list.
  await list.getByTestId('ref-columns').click();
  await list.getByTestId('ref-columns-fit').click();
  const fitted = await list.locator('thead th').first().boundingBox();
  expect(fitted!.width).toBeLessThan(after);
  const table = (await list.locator('table').boundingBox())!;
  expect(table.width).toBeLessThanOrEqual((await list.boundingBox())!.width + 1);
});

// The cloud's reference games: two by Karpov with White (one before 1980, one under 2650), one with Black.
const masters = [
  `[White "Kasparov, Garry"]\n[Black "Karpov, Anatoly"]\n[WhiteElo "2700"]\n[BlackElo "2720"]\n[Date "1985.09.03"]\n[Result "1/2-1/2"]\n\n1. e4 e5 1/2-1/2\n`,
  `[White "Karpov, Anatoly"]\n[Black "Kasparov, Garry"]\n[WhiteElo "2730"]\n[BlackElo "2740"]\n[Date "1990.10.08"]\n[Result "1-0"]\n\n1. d4 Nf6 1-0\n`,
  `[White "Karpov, Anatoly"]\n[Black "Miles, Tony"]\n[WhiteElo "2600"]\n[BlackElo "2550"]\n[Date "1975.01.01"]\n[Result "1-0"]\n\n1. c4 e5 1-0\n`,
];

test("on a local server the reference database needs the cloud: refused without a session, the cloud's with one; a player by colour, year and Elo", async ({
  page,
}) => {
  test.setTimeout(180_000);
  const { id: reference } = await api<{ id: string }>('/collections', {
    method: 'POST',
    body: { name: 'Masters' },
  });
  await api(`/collections/${reference}/my-uses`, { method: 'PATCH', body: { uses: ['reference'] } });
  for (const game of masters)
    await api(`/collections/${reference}/import-one`, { method: 'POST', body: { pgn: game } });

  const local = await startLocalServer(server.baseUrl);
  try {
    const login = await apiCall<{ token: string }>(local.baseUrl, '/auth/login', {
      method: 'POST',
      body: { login: player.email, username: player.email, password: player.password },
    });
    const call = <T>(path: string, init: { method?: string; body?: unknown } = {}) =>
      apiCall<T>(local.baseUrl, path, { ...init, token: login.token });
    await call('/onboarding/skip', { method: 'POST' }).catch(() => {});
    const { id } = await call<{ id: string }>('/collections', { method: 'POST', body: { name: 'Local' } });
    await call(`/collections/${id}/import-one`, { method: 'POST', body: { pgn } });
    const game = (await call<{ games: { id: string }[] }>(`/collections/${id}/games`)).games[0]!;

    const sent: URL[] = [];
    page.on('request', (r) => {
      if (r.url().includes('/positions/')) sent.push(new URL(r.url()));
    });
    await page.addInitScript(
      ({ t, localBase, cloudBase, panels }) => {
        localStorage.setItem('token', t);
        localStorage.setItem('localApiBase', localBase);
        localStorage.setItem('serverUrl', cloudBase);
        localStorage.setItem('vkGamePanels', panels);
      },
      { t: login.token, localBase: local.baseUrl, cloudBase: server.baseUrl, panels: PANELS },
    );
    await page.goto(`${local.baseUrl}/games/${game.id}`);
    const explorer = page.locator('[data-testid="ref-explorer"]:visible');
    await expect(explorer.getByRole('alert')).toContainText(
      'The reference database lives in the vesklar cloud, and this computer has no cloud session right now.',
    );
    await expect(explorer.getByRole('button', { name: 'Connect to the cloud' })).toBeVisible();
    // Refused before anything was sent.
    expect(sent.filter((u) => u.pathname.endsWith('/stats'))).toEqual([]);

    // The request layer asks to connect; once connected the same question goes to the cloud by itself.
    const dialog = page.getByTestId('session-dialog');
    await expect(dialog).toContainText('Connect to the cloud');
    await dialog.getByLabel('Password').fill(player.password);
    await dialog.getByTestId('session-renew').click();
    await expect(dialog).toBeHidden();
    expect(await page.evaluate(() => localStorage.getItem('cloudToken'))).toBeTruthy();
    const moves = explorer.getByTestId('ref-moves').locator('tbody[data-move]');
    const shown = () => moves.evaluateAll((rows) => rows.map((r) => r.getAttribute('data-move')));
    await expect.poll(shown).toEqual(['c4', 'd4', 'e4']);
    expect(sent.filter((u) => u.pathname.endsWith('/stats')).every((u) => u.origin === server.baseUrl)).toBe(
      true,
    );

    // A player: his games of either colour, then with White, since 1980.
    const lastStats = () => sent.filter((u) => u.pathname.endsWith('/stats')).at(-1)!.searchParams;
    const before = sent.length;
    await explorer.getByRole('combobox', { name: 'Games from' }).selectOption('player');
    // Without a name nothing is asked and no moves are shown as his.
    await expect(explorer.getByTestId('ref-need-name')).toHaveText("Type a player's name and press Enter.");
    await expect(explorer.getByTestId('ref-moves')).toHaveCount(0);
    expect(sent.length).toBe(before);
    const fields = explorer.getByTestId('ref-player-scope');
    await fields.getByLabel("Player's name").fill('Karpov, Anatoly');
    await fields.getByLabel("Player's name").press('Enter');
    await expect.poll(shown).toEqual(['c4', 'd4', 'e4']);
    expect(lastStats().get('player')).toBe('Karpov, Anatoly');
    expect(lastStats().has('playerColor')).toBe(false);
    await fields.getByLabel('Colour').selectOption('white');
    await expect.poll(shown).toEqual(['c4', 'd4']);
    expect(lastStats().get('playerColor')).toBe('white');
    await fields.getByLabel('Since year').fill('1980');
    await fields.getByLabel('Since year').press('Enter');
    await expect.poll(shown).toEqual(['d4']);
    expect(lastStats().get('sinceYear')).toBe('1980');

    // A year that is no year says so and changes nothing.
    const asked = sent.length;
    await fields.getByLabel('Since year').fill('198O');
    await fields.getByLabel('Since year').press('Enter');
    await expect(fields.getByRole('alert')).toContainText('Enter a year from 1500 to');
    await expect(fields.getByLabel('Since year')).toHaveAttribute('aria-invalid', 'true');
    expect(sent.slice(asked).filter((u) => u.searchParams.get('sinceYear') !== '1980')).toEqual([]);
    await expect.poll(shown).toEqual(['d4']);

    // Either colour, any year, both players from 2650: the games below are those the rows count.
    await fields.getByLabel('Colour').selectOption('both');
    await fields.getByLabel('Since year').fill('');
    await fields.getByLabel('Since year').press('Enter');
    await expect(fields.getByRole('alert')).toHaveCount(0);
    await fields.getByLabel('Minimum Elo').fill('2650');
    await fields.getByLabel('Minimum Elo').press('Enter');
    await expect.poll(shown).toEqual(['d4', 'e4']);
    const here = explorer.getByTestId('ref-position-games');
    await expect(here.locator('tr[data-game]')).toHaveCount(2);
    const list = sent.filter((u) => u.pathname.endsWith('/positions/games')).at(-1)!.searchParams;
    expect([list.get('minElo'), list.get('player')]).toEqual(['2650', 'Karpov, Anatoly']);
    await fields.getByLabel('Minimum Elo').fill('0');
    await fields.getByLabel('Minimum Elo').press('Enter');
    await expect(fields.getByRole('alert')).toHaveText('Enter an Elo from 1 to 4000.');
    await expect.poll(shown).toEqual(['d4', 'e4']);
  } finally {
    await local.stop();
  }
});

test("the archive's address on a server without it says so instead of failing", async ({ page }) => {
  await signedIn(page);
  await page.goto(`${server.baseUrl}/collections/orvel`);
  await expect(page.getByTestId('archive-page')).toContainText(
    'The shared archive is not available on this server.',
  );
  await expect(page.getByRole('alert')).toHaveCount(0);
});

// The shared archive's games come as PGN text, and the reference scope lists them as `orvel:` ids. A
// stand-in answers for the archive while no archive is filled on the journeys' server.
test('a game of the shared archive opens read-only from its PGN, beside the game and by its address', async ({
  page,
}) => {
  const archivePgn = `[Event "Candidates"]\n[White "Anand, Viswanathan"]\n[Black "Kramnik, Vladimir"]\n[Result "1/2-1/2"]\n\n1. d4 Nf6 2. c4 e6 (2... g6) 3. Nf3 1/2-1/2\n`;
  const featured = {
    gameId: 'orvel:5',
    white: 'Anand, Viswanathan',
    black: 'Kramnik, Vladimir',
    result: '1/2-1/2',
  };
  const asked: string[] = [];
  page.on('request', (r) => {
    if (r.url().includes('/api/games/orvel')) asked.push(r.url());
  });
  await page.route('**/api/positions/orvel-pgn/5', (route) =>
    route.fulfill({ status: 200, contentType: 'application/x-chess-pgn', body: archivePgn }),
  );
  await page.route(/\/api\/positions\/stats\?.*referenceOnly=true/, (route) =>
    route.fulfill({
      status: 200,
      contentType: 'application/json',
      body: JSON.stringify({
        found: true,
        total: 1,
        white: 0,
        draws: 1,
        black: 0,
        partial: false,
        nextMoves: [{ san: 'e4', count: 1, white: 0, draws: 1, black: 0, topGames: [featured] }],
      }),
    }),
  );
  await page.route(/\/api\/positions\/games\?.*referenceOnly=true/, (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: '{"games":[],"total":0}' }),
  );
  await signedIn(page);
  await page.goto(`${server.baseUrl}/games/${gameId}`);
  const explorer = page.locator('[data-testid="ref-explorer"]:visible');
  const e4 = explorer.locator('tbody[data-move="e4"]');
  await e4.getByRole('button', { name: 'Games of this move' }).click();
  await e4.locator('tr[data-game="orvel:5"]').click();
  await expect(page.getByRole('tab', { selected: true })).toHaveText(
    'Anand, Viswanathan – Kramnik, Vladimir',
  );
  const view = page.locator('[data-testid="game-page"]:visible');
  await expect(view).toContainText('Candidates');

  await page.goto(`${server.baseUrl}/games/orvel:5`);
  await expect(page).toHaveTitle(/Anand, Viswanathan/);
  await page.keyboard.press('End');
  await expect(page.getByTestId('game-page')).not.toHaveAttribute('data-current', '');
  // Read-only: no field to type a move into.
  await expect(page.getByTestId('move-input')).toHaveCount(0);
  expect(asked).toEqual([]);
});

test('the repertoire panel: the White repertoire reaches the position, its moves play on the board', async ({
  page,
}) => {
  const { id } = await api<{ id: string }>('/collections', { method: 'POST', body: { name: 'White rep' } });
  await api(`/collections/${id}/my-uses`, { method: 'PATCH', body: { uses: ['repertoire_white'] } });
  await api(`/collections/${id}/import-one`, {
    method: 'POST',
    body: { pgn: '[White "Nil Puig"]\n[Black "?"]\n[Result "*"]\n\n1. e4 e5 (1... c5 2. c3) 2. Nf3 *\n' },
  });
  await signedIn(page);
  await page.goto(`${server.baseUrl}/games/${gameId}`);
  const panel = page.getByTestId('ref-repertoire');
  await expect(panel.getByRole('button', { name: /White Rep\. 1/ })).toBeVisible();
  await expect(panel.getByRole('button', { name: /Black Rep\. 0/ })).toBeVisible();
  const rows = panel.getByTestId('ref-moves').locator('tbody[data-move]');
  await expect(rows).toHaveCount(1);

  // Its 1.e4 is the game's move: selected on the board.
  const e4 = (await api<Node[]>(`/games/${gameId}/moves`)).find(
    (n) => n.moveSan === 'e4' && n.parentId === null,
  )!;
  await rows.getByRole('button', { name: 'e4', exact: true }).click();
  await expect(page.getByTestId('game-page')).toHaveAttribute('data-current', e4.id);
  // After 1.e4 the repertoire's variation counts too.
  await expect(rows).toHaveCount(2);

  // Only the Black repertoire lit (both are, at first): nothing of it reaches here.
  await panel.getByRole('button', { name: /White Rep\./ }).click();
  await expect(panel.getByRole('button', { name: /Black Rep\./ })).toHaveAttribute('aria-pressed', 'true');
  await expect(panel.getByTestId('ref-rep-none')).toHaveText('This position is not in the repertoire');

  // Both off: the panel shows no moves and no verdict.
  await panel.getByRole('button', { name: /Black Rep\./ }).click();
  await expect(panel.getByTestId('ref-rep-none')).toHaveCount(0);
  await expect(rows).toHaveCount(0);
});
