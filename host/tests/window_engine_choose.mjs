// An installed engine linked from the settings of the real window through the host's file dialog:
// a cancelled dialog changes nothing; Debian's Stockfish chosen in it is linked at once by the local
// server.
// Usage (under xvfb-run): node --experimental-websocket window_engine_choose.mjs <vesklar> <vesklar-server>
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import {
  answerDialog, check, click, equal, evaluate, killQuietly, launchForCloud, present, quitStoppingLocalBackend,
  register, removeQuietly, signIn, sleep, startCloudServer, tempHome, waitFor, xdotool,
} from './harness.mjs';

const executable = resolve(process.argv[2]);
const server = resolve(process.argv[3]);
const home = tempHome('vesklar-engine-choose-');
const user = { name: 'Marta Vidal', email: 'marta@example.org', password: 'torre-a1-a8-2026' };
const stockfish = '/usr/games/stockfish';
check(existsSync(stockfish), `${stockfish} is needed (Debian's stockfish package)`);

let cloud = null;
let app = null;

const linkedPaths = (ws) =>
  evaluate(ws, `[...document.querySelectorAll('[data-testid=linked-engine] code')].map((c) => c.textContent)`);

try {
  cloud = await startCloudServer(server, home);
  await register(cloud.base, user);
  let ws, log, localBase;
  ({ app, ws, log, localBase } = await launchForCloud(executable, server, home, cloud.base));
  await signIn(ws, user);
  await waitFor('the shell', () => present(ws, 'current-user'), 90_000);

  // The welcome page may still be navigating home when the shell first shows: go to the settings
  // until they stay, as a person would.
  await waitFor('the settings', async () => {
    if (await present(ws, 'settings-tab-engine')) return true;
    await evaluate(ws, `(() => {
      if (location.pathname !== '/settings') {
        history.pushState(null, '', '/settings');
        dispatchEvent(new PopStateEvent('popstate'));
      }
      return true;
    })()`);
    await sleep(500);
    return false;
  });
  await click(ws, '[data-testid=settings-tab-engine]');
  await waitFor('the "Choose…" button', () => present(ws, 'engine-choose'), 30_000);
  equal(await evaluate(ws, `document.querySelector('[data-testid=engine-choose]').textContent`), 'Choose…', 'button');

  // Cancelled: nothing linked, nothing typed, no error.
  await click(ws, '[data-testid=engine-choose]');
  const dialog = await waitFor('the dialog to cancel', () =>
    xdotool('search', '--onlyvisible', '--name', '^Choose the UCI engine file$'));
  xdotool('windowfocus', '--sync', dialog.split('\n')[0]);
  await sleep(300);
  xdotool('key', 'Escape');
  await waitFor('the dialog gone', () => {
    try {
      xdotool('search', '--onlyvisible', '--name', '^Choose the UCI engine file$');
      return false;
    } catch {
      return true; // xdotool exits with 1 when no window matches
    }
  });
  await sleep(500);
  equal(await linkedPaths(ws), [], 'nothing linked after a cancel');
  equal(await evaluate(ws, `document.querySelector('[data-testid=engine-path]').value`), '', 'the field untouched');
  check(!(await evaluate(ws, `document.querySelector('[data-testid=engine-settings] .vk-error') !== null`)), 'no error');

  // Chosen: linked at once, by the local server.
  await click(ws, '[data-testid=engine-choose]');
  await answerDialog('Choose the UCI engine file', stockfish);
  await waitFor('the engine linked', async () => (await linkedPaths(ws)).includes(stockfish), 30_000);
  const token = await evaluate(ws, "localStorage.getItem('token')");
  const answer = await fetch(`${localBase}/api/engines`, { headers: { Authorization: `Bearer ${token}` } });
  equal((await answer.json()).engines.map((e) => e.path), [stockfish], 'the local server links it');
  equal(await evaluate(ws, `document.querySelector('[data-testid=engine-path]').value`), '', 'the field emptied');

  await quitStoppingLocalBackend(ws, app, log, localBase);
  console.log(`window engine choose: a cancelled dialog changed nothing; ${stockfish} chosen and linked`);
} finally {
  if (app) killQuietly(app);
  await cloud?.stop();
  removeQuietly(home);
}
