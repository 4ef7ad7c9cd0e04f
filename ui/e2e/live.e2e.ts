// The live page follows a player found by name in the FIDE search: their board shows with its clock
// running and the feed's next move. Then a live game followed in a plain browser against a real server that reads a stand-in broadcast feed:
// the feed's moves arrive on their own and "Live" follows them; a variation the user adds sends no request and keeps its
// place; when the feed plays the user's move there is one move; a reload keeps the user's edits and
// the PGN download holds them. A commented variation the feed then plays is one move with the comment;
// a board stream that cannot be opened gives way to polling. A player followed in a Lichess round shows
// the standings Lichess reports.
import { expect, test, type Page } from '@playwright/test';
import { createServer, type Server } from 'node:http';
import { readFileSync } from 'node:fs';
import { signUpPastWelcome } from './http';
import { startCloudServer, type RunningServer } from './servers';

// The rounds' files, as a broadcast publishes them while the games go on.
let roundText = '';
let secondRoundText = '';
const game = (moves: string) =>
  `[Event "Club open"]\n[Round "1"]\n[White "Roca, Dani"]\n[Black "Soler, Eva"]\n` +
  `[WhiteFideId "2290001"]\n[BlackFideId "2290002"]\n[BlackElo "2105"]\n[Result "*"]\n\n${moves} *\n`;
const secondGame = (moves: string) =>
  `[Event "Club open"]\n[Round "2"]\n[White "Puig, Jana"]\n[Black "Mas, Oriol"]\n[Result "*"]\n\n${moves} *\n`;
// A finished Lichess round and its tournament's standings, in the shapes Lichess's broadcast API
// answers with (data written here).
const lichessRound =
  `[Event "Costa Brava Open | Round 4"]\n[Round "4.1"]\n[White "Ferrer, Laia"]\n[Black "Vidal, Marc"]\n` +
  `[WhiteFideId "2290010"]\n[BlackFideId "2290011"]\n[Result "1-0"]\n\n` +
  `1. e4 e5 2. Qh5 Nc6 3. Bc4 Nf6 4. Qxf7# 1-0\n\n\n`;
const lichessAnswers: Record<string, string> = {
  '/api/broadcast/-/-/abcd1234': JSON.stringify({
    round: { id: 'abcd1234', name: 'Round 4' },
    tour: {
      id: 'tourCBO1',
      name: 'Costa Brava Open',
      url: 'https://lichess.org/broadcast/costa-brava/tourCBO1',
    },
  }),
  '/api/broadcast/tourCBO1': JSON.stringify({
    tour: { id: 'tourCBO1', name: 'Costa Brava Open' },
    rounds: [1, 2, 3, 4, 5, 6, 7].map((n) => ({ id: `round${n}`, name: `Round ${n}` })),
  }),
  '/broadcast/tourCBO1/players': JSON.stringify([
    { name: 'Vidal, Marc', fideId: 2290011, rating: 2301, score: 3, played: 4, rank: 1, performance: 2420 },
    {
      name: 'Ferrer, Laia',
      fideId: 2290010,
      rating: 2250,
      score: 2.5,
      played: 4,
      rank: 2,
      performance: 2390,
    },
    { name: 'Serra, Pol', rating: 2012, score: 1, played: 4, rank: 3 },
  ]),
};
let feed: Server;
let feedUrl = '';
let server: RunningServer;
let token = '';

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  roundText = game('1. e4 c5');
  feed = createServer((req, res) => {
    const path = req.url ?? '';
    if (path === '/api/broadcast/round/abcd1234.pgn') {
      res.writeHead(200, { 'Content-Type': 'application/x-chess-pgn' }).end(lichessRound);
      return;
    }
    if (path in lichessAnswers) {
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(lichessAnswers[path]);
      return;
    }
    const text = req.url?.includes('round-2') ? secondRoundText : roundText;
    const etag = `"${Buffer.from(text).toString('base64').slice(-24)}"`;
    if (req.headers['if-none-match'] === etag) {
      res.writeHead(304).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/x-chess-pgn', ETag: etag }).end(text);
  });
  await new Promise<void>((done) => feed.listen(0, '127.0.0.1', done));
  const address = feed.address();
  const feedBase = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
  feedUrl = `${feedBase}/round-1.pgn`;
  secondRoundText = secondGame('1. d4 d5');
  server = await startCloudServer({
    extraArgs: [
      '--broadcast-feed',
      `r1=${feedUrl}`,
      '--broadcast-feed',
      `r2=${feedBase}/round-2.pgn`,
      '--broadcast-feed',
      'lichess:abcd1234',
      '--lichess-url',
      feedBase,
      '--broadcast-poll-ms',
      '200',
    ],
  });
  token = await signUpPastWelcome(server.baseUrl, {
    name: 'Pau Vila',
    email: 'pau@example.org',
    password: 'alfil-c4-f7-2026',
  });
});
test.afterAll(async () => {
  await server?.stop();
  await new Promise((done) => feed?.close(done));
});

async function square(page: Page, name: string) {
  const box = (await page.getByTestId('board').boundingBox())!;
  const cell = box.width / 8;
  return { x: box.x + (name.charCodeAt(0) - 97 + 0.5) * cell, y: box.y + (8 - Number(name[1]) + 0.5) * cell };
}
async function drag(page: Page, from: string, to: string) {
  const a = await square(page, from);
  const b = await square(page, to);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, { steps: 6 });
  await page.mouse.up();
}
const moveNamed = (page: Page, san: string) =>
  page.getByTestId('move').filter({ hasText: new RegExp(`^(\\d+\\.+ ?)?${san}$`) });

// Signs the page in; the requests it then makes for live games are listed (there should be none).
async function openSignedIn(page: Page) {
  const liveWrites: string[] = [];
  page.on('request', (r) => {
    if (r.url().includes('/games/live:')) liveWrites.push(`${r.method()} ${r.url()}`);
  });
  await page.addInitScript((t) => localStorage.setItem('token', t), token);
  return liveWrites;
}

test('a live game follows its feed and keeps the user’s edits', async ({ page }) => {
  const liveWrites = await openSignedIn(page);
  await page.goto(`${server.baseUrl}/directe/pgn/r1/0`);
  await expect(page.getByTestId('notation')).toContainText('c5');
  // "Live" is on: the page stands at the newest move and follows the feed's next one.
  await expect(moveNamed(page, 'c5')).toHaveClass(/vk-current/);
  roundText = game('1. e4 c5 2. Nf3');
  await expect(moveNamed(page, 'Nf3')).toHaveClass(/vk-current/, { timeout: 10_000 });

  // The user answers 2...d6 before the broadcast: kept in the window, no request.
  await moveNamed(page, 'Nf3').first().click();
  await drag(page, 'd7', 'd6');
  await expect(moveNamed(page, 'd6')).toHaveCount(1);
  expect(liveWrites).toEqual([]);

  // The broadcast plays that move: still one d6, now on the main line, and the game goes on.
  roundText = game('1. e4 c5 2. Nf3 d6 3. d4');
  await expect(page.getByTestId('notation')).toContainText('d4', { timeout: 10_000 });
  await expect(moveNamed(page, 'd6')).toHaveCount(1);
  // The user was elsewhere than the newest move: the page stays on d6, now the broadcast's.
  await expect(moveNamed(page, 'd6')).toHaveClass(/vk-current/);

  // A variation of the user's own survives a reload, and the PGN download holds it.
  await moveNamed(page, 'd6').first().click();
  await drag(page, 'c2', 'c3');
  await expect(moveNamed(page, 'c3')).toHaveCount(1);
  await page.reload();
  await expect(moveNamed(page, 'c3')).toHaveCount(1);
  await expect(page.getByTestId('notation')).toContainText('d4');
  const download = page.waitForEvent('download');
  await page.getByRole('button', { name: /Download PGN|Descarrega el PGN/ }).click();
  const file = await download;
  expect(file.suggestedFilename()).toBe('Roca_Dani-Soler_Eva.pgn');
  const text = readFileSync((await file.path())!, 'utf8');
  expect(text).toContain('3. d4');
  expect(text).toContain('(3. c3)');
  expect(liveWrites).toEqual([]);
});

test('a player found by name is followed: the tile’s clock runs and a fed move appears', async ({ page }) => {
  roundText = game('1. e4 {[%clk 1:30:00]} c5 {[%clk 1:29:50]} 2. Nf3 {[%clk 1:29:30]}');
  await page.addInitScript((t) => localStorage.setItem('token', t), token);
  await page.goto(`${server.baseUrl}/directe`);
  await page.getByTestId('live-add').click();
  await page.getByTestId('live-search-input').fill('soler');
  const pick = page.getByTestId('live-search-pick').filter({ hasText: 'Soler, Eva' });
  await expect(pick).toContainText('2105');
  await page.getByTestId('live-search-input').press('ArrowDown');
  await page.getByTestId('live-search-input').press('Enter');

  const tile = page.getByTestId('live-tile');
  await expect(tile).toContainText('Soler, Eva', { timeout: 10_000 });
  await expect(page.getByTestId('live-last-move')).toHaveText('2. Nf3', { timeout: 10_000 });
  // Black is to move: their clock runs down from 1:29:50 while White's stands.
  await expect(tile).toContainText('1:29:30');
  const thinking = page.getByTestId('live-thinking');
  const before = await thinking.textContent();
  await expect(thinking).not.toHaveText(before ?? '', { timeout: 3000 });

  roundText = game('1. e4 {[%clk 1:30:00]} c5 {[%clk 1:29:50]} 2. Nf3 {[%clk 1:29:30]} d6 {[%clk 1:29:00]}');
  await expect(page.getByTestId('live-last-move')).toHaveText('2… d6', { timeout: 12_000 });

  // Unfollowing asks first, then leaves nobody followed.
  await page.getByTestId('live-unfollow').click();
  await page
    .getByTestId('confirm-dialog')
    .getByRole('button', { name: /Unfollow|Deixa de seguir/ })
    .click();
  await expect(page.getByTestId('live-page')).toContainText(
    /not following any player|no segueixes cap jugador/,
  );
});

test('a commented variation stays in the window and the feed playing it leaves one move with the comment', async ({
  page,
}) => {
  const liveWrites = await openSignedIn(page);
  await page.goto(`${server.baseUrl}/directe/pgn/r2/0`);
  await expect(page.getByTestId('notation')).toContainText('d5');
  await moveNamed(page, 'd5').first().click();
  await drag(page, 'c2', 'c4');
  await expect(moveNamed(page, 'c4')).toHaveCount(1);
  await moveNamed(page, 'c4').first().dblclick();
  await page.getByTestId('comment-text').fill('The gambit, before the broadcast');
  await page.keyboard.press('Control+Enter');
  await expect(page.getByTestId('comment-dialog')).toBeHidden();
  await expect(page.getByTestId('notation')).toContainText('The gambit, before the broadcast');
  expect(liveWrites).toEqual([]);

  secondRoundText = secondGame('1. d4 d5 2. c4 e6');
  await expect(page.getByTestId('notation')).toContainText('e6', { timeout: 10_000 });
  await expect(moveNamed(page, 'c4')).toHaveCount(1);
  await expect(
    page.getByTestId('comment').filter({ hasText: 'The gambit, before the broadcast' }),
  ).toHaveCount(1);
  expect(liveWrites).toEqual([]);
});

test('a board stream that cannot be opened gives way to polling the board', async ({ page }) => {
  const polls: string[] = [];
  page.on('request', (r) => {
    if (r.url().includes('/api/directe/board/pgn/r2/0')) polls.push(r.url());
  });
  await page.route('**/api/directe/board-stream/**', (route) => route.abort());
  await page.addInitScript((t) => localStorage.setItem('token', t), token);
  await page.goto(`${server.baseUrl}/directe/pgn/r2/0`);
  await expect(page.getByTestId('notation')).toContainText('e6');
  secondRoundText = secondGame('1. d4 d5 2. c4 e6 3. Nc3');
  // Polled every 5 s: the move comes without a stream.
  await expect(page.getByTestId('notation')).toContainText('Nc3', { timeout: 15_000 });
  expect(polls.length).toBeGreaterThan(0);
});

test('a followed player’s finished Lichess game shows the standings Lichess reports', async ({ page }) => {
  const prefs = await fetch(`${server.baseUrl}/api/auth/preferences`, {
    method: 'PATCH',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({
      followedPlayers: [{ fideId: 2290010, name: 'Ferrer, Laia' }],
      directePlayers: [],
      directeHideFinished: true,
    }),
  });
  expect(prefs.status).toBe(200);
  await page.addInitScript((t) => localStorage.setItem('token', t), token);
  await page.goto(`${server.baseUrl}/directe`);
  // Finished games hidden: the player's card, with the tournament Lichess names and its table.
  const event = page.getByTestId('live-event');
  await expect(event).toContainText('Costa Brava Open', { timeout: 15_000 });
  await expect(event).toContainText(/rank 2 of 3|posició 2 de 3/);
  await expect(event).toContainText('2390');
  await expect(page.getByTestId('live-standings')).toContainText(/as Lichess reports them|segons Lichess/);
  await expect(page.getByTestId('live-standing-me')).toContainText('Ferrer, Laia');
  await expect(page.getByTestId('live-standing-me')).toContainText('2½');
  await expect(event.getByRole('link', { name: /Open on Lichess|Obre a Lichess/ })).toHaveAttribute(
    'href',
    'https://lichess.org/broadcast/costa-brava/tourCBO1',
  );
});
