// The game page in the real window made 1100×700: the board is square, whole pixels per square (a
// multiple of 8 px), and the navigation buttons under it are inside the window; the page does not
// scroll sideways. A top menu opened in the window closes on the Escape key typed into it.
// Usage (under xvfb-run): node --experimental-websocket window_board_fit.mjs <vesklar> <vesklar-server>
import { resolve } from 'node:path';
import {
  check, click, equal, evaluate, killQuietly, launchForCloud, present, quitStoppingLocalBackend, register,
  removeQuietly, signIn, sleep, startCloudServer, tempHome, waitFor, xdotool,
} from './harness.mjs';

const executable = resolve(process.argv[2]);
const server = resolve(process.argv[3]);
const home = tempHome('vesklar-board-fit-');
const user = { name: 'Rosa Mir', email: 'rosa@example.org', password: 'peo-e2-e4-2026' };
const WINDOW = { width: 1100, height: 700 };
const game = `[Event "Paris"]
[Site "Paris FRA"]
[Date "1858.??.??"]
[White "Paul Morphy"]
[Black "Duke Karl / Count Isouard"]
[Result "1-0"]

1. e4 e5 2. Nf3 d6 3. d4 Bg4 4. dxe5 Bxf3 5. Qxf3 dxe5 6. Bc4 Nf6 7. Qb3 Qe7 8. Nc3 c6 9. Bg5 b5
10. Nxb5 cxb5 11. Bxb5+ Nbd7 12. O-O-O Rd8 13. Rxd7 Rxd7 14. Rd1 Qe6 15. Bxd7+ Nxd7 16. Qb8+ Nxb8
17. Rd8# 1-0
`;

let cloud = null;
let app = null;

// Goes to a path of the interface as its own links do.
const goTo = (ws, path) =>
  evaluate(ws, `(() => {
    history.pushState(null, '', ${JSON.stringify(path)});
    dispatchEvent(new PopStateEvent('popstate'));
    return true;
  })()`);

try {
  cloud = await startCloudServer(server, home);
  await register(cloud.base, user);
  let ws, log, localBase;
  ({ app, ws, log, localBase } = await launchForCloud(executable, server, home, cloud.base));
  await signIn(ws, user);
  await waitFor('the shell', () => present(ws, 'current-user'), 90_000);

  // One game in a collection of the local server.
  const token = await evaluate(ws, "localStorage.getItem('token')");
  const api = async (path, method = 'GET', body) => {
    const answer = await fetch(`${localBase}/api${path}`, {
      method,
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await answer.text();
    check(answer.ok, `${method} ${path}: ${answer.status} ${text}`);
    return text ? JSON.parse(text) : null;
  };
  const { id: collectionId } = await api('/collections', 'POST', { name: 'Paris 1858' });
  await api(`/collections/${collectionId}/import-one`, 'POST', { pgn: game });
  const gameId = (await api(`/collections/${collectionId}/games`)).games[0].id;

  // The window made 1100×700 by the X server, as a person dragging its edge would.
  const windowId = xdotool('search', '--onlyvisible', '--pid', String(app.pid)).split('\n')[0];
  xdotool('windowsize', '--sync', windowId, String(WINDOW.width), String(WINDOW.height));
  equal(xdotool('getwindowgeometry', windowId).match(/Geometry: (\d+x\d+)/)?.[1], '1100x700', 'the window');
  await waitFor('the page at the window width', () => evaluate(ws, `innerWidth === ${WINDOW.width}`));

  // The welcome page may still be navigating home when the shell first shows: go to the game until
  // it stays.
  await waitFor('the game page', async () => {
    if (await evaluate(ws, `document.querySelector('[data-testid=board] cg-board piece') !== null`)) return true;
    await goTo(ws, `/games/${gameId}`);
    await sleep(500);
    return false;
  }, 60_000);

  const layout = () =>
    evaluate(ws, `(() => {
      const box = (el) => el && el.getBoundingClientRect();
      const board = box(document.querySelector('[data-testid=board]'));
      const inView = (id) => {
        const b = box(document.querySelector('[data-testid=' + id + ']'));
        return !!b && b.width > 0 && b.left >= 0 && b.top >= 0 && b.right <= innerWidth && b.bottom <= innerHeight;
      };
      return {
        board: [board.width, board.height],
        controls: ['nav-start', 'nav-previous', 'nav-next', 'nav-end', 'nav-flip'].filter((id) => !inView(id)),
        sideways: document.documentElement.scrollWidth > document.documentElement.clientWidth,
        view: [innerWidth, innerHeight],
      };
    })()`);
  // The board settles once the page has measured its room.
  const seen = await waitFor('a square board of whole squares', async () => {
    const l = await layout();
    return l.board[0] === l.board[1] && l.board[0] % 8 === 0 && l.board[0] > 300 && l;
  }, 30_000);
  equal(seen.controls, [], `controls out of view in a ${seen.view.join('×')} page`);
  check(!seen.sideways, 'the page does not scroll sideways');
  check(seen.board[0] <= seen.view[1], `a ${seen.board[0]} px board fits the ${seen.view[1]} px height`);

  // A top menu opened, then Escape typed into the window.
  const expanded = () => evaluate(ws, `document.querySelector('[data-testid=nav-collections]').getAttribute('aria-expanded')`);
  await click(ws, '[data-testid=nav-collections]');
  await waitFor('the menu open', async () => (await expanded()) === 'true');
  check(await evaluate(ws, `document.querySelector('.vk-sections .vk-menu') !== null`), 'its entries shown');
  xdotool('windowfocus', '--sync', windowId);
  xdotool('key', 'Escape');
  await waitFor('the menu closed by Escape', async () => (await expanded()) === 'false', 10_000);
  check(await evaluate(ws, `document.querySelector('.vk-sections .vk-menu') === null`), 'its entries gone');

  await quitStoppingLocalBackend(ws, app, log, localBase);
  console.log(`window board fit: a ${seen.board[0]} px board in a ${seen.view.join('×')} page, controls in view; the top menu closed on Escape`);
} finally {
  if (app) killQuietly(app);
  await cloud?.stop();
  removeQuietly(home);
}
