// Files opened with Vesklar from the system: a .pgn given on the command line of a second launch is
// imported into a collection by the running window and shown there. One opened while nobody is
// signed in waits in the host's queue and comes in after the sign-in; one opened again is not
// imported twice. A game of it saves its PGN and its picture through the host's save dialog.
// Usage (under xvfb-run): node --experimental-websocket window_open_file.mjs <vesklar> <vesklar-server> <fixtures>
import { copyFileSync, mkdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import {
  answerDialog, check, click, equal, evaluate, killQuietly, launch, launchForCloud, present, quitStoppingLocalBackend,
  register, removeQuietly, signIn, startCloudServer, tempHome, waitFor,
} from './harness.mjs';

const executable = resolve(process.argv[2]);
const server = resolve(process.argv[3]);
const fixtures = resolve(process.argv[4]);
const home = tempHome('vesklar-open-file-');
const user = { name: 'Pau Serra', email: 'pau@example.org', password: 'dama-d1-h5-2026' };
const games = join(home, 'Games');
mkdirSync(games);
copyFileSync(join(fixtures, 'accents.pgn'), join(games, 'Accents.pgn'));
copyFileSync(join(fixtures, 'capablanca-sample.pgn'), join(games, 'Capablanca sample.PGN'));

let cloud = null;
let app = null;

// A second launch hands its arguments to the running window and ends.
async function openWithSecondLaunch(env, path) {
  const second = launch(executable, [path], env, games);
  equal(await second.ended, { code: 0, signal: null }, `the second launch with ${path}`);
}

// The collection page of the opened file, with its import finished and its games listed.
async function shownAfterImport(ws, name, count) {
  await waitFor(`"${name}" shown`, () =>
    evaluate(ws, `/^\\/collections\\/\\d+$/.test(location.pathname) &&
      document.querySelector('[data-testid=collection-page] h1')?.textContent === ${JSON.stringify(name)}`), 120_000);
  await waitFor('the import summary', () => present(ws, 'import-summary'), 120_000);
  await click(ws, '[data-testid=import-progress] .vk-actions button.vk-primary');
  await waitFor(`${count} games listed`, () =>
    evaluate(ws, `document.querySelector('[data-testid=games-total]')?.textContent === ${JSON.stringify(`${count} games`)}`));
}

try {
  cloud = await startCloudServer(server, home);
  await register(cloud.base, user);

  let ws, log, env, localBase;
  ({ app, ws, log, env, localBase } = await launchForCloud(executable, server, home, cloud.base));

  // Opened before anybody signed in: it stays queued.
  await openWithSecondLaunch(env, 'Accents.pgn');
  check(await evaluate(ws, "document.querySelector('input[name=login]') !== null"), 'still on the sign-in page');

  await signIn(ws, user);
  await shownAfterImport(ws, 'Accents', 4);

  // Signed in: a file from a second launch comes straight in, into a collection named after it.
  await openWithSecondLaunch(env, join(games, 'Capablanca sample.PGN'));
  await shownAfterImport(ws, 'Capablanca sample', 60);

  // The window has no tabs, and its own addresses lead nowhere outside it: a game's menu offers no
  // new tab, and a collection known only here (not synchronised with the cloud) no link to copy.
  const openMenuLabels = () =>
    evaluate(ws, `[...document.querySelectorAll('.vk-menu-button [role=menu] button')].map((b) => b.textContent.trim())`);
  await click(ws, '[data-testid=row-menu]');
  const rowItems = await openMenuLabels();
  check(rowItems.includes('Open') && !rowItems.includes('Open in a new tab'), `a game's menu: ${rowItems}`);
  await click(ws, '[data-testid=row-menu]');
  await click(ws, 'a[href="/"]');
  await waitFor('the collections list', () => present(ws, 'collection-menu'));
  await evaluate(ws, `(() => {
    const menu = [...document.querySelectorAll('[data-testid=collection-menu]')]
      .find((b) => b.closest('[data-testid=collection-item]')?.textContent.includes('Capablanca sample'));
    menu.click();
    return true;
  })()`);
  const collectionItems = await openMenuLabels();
  check(collectionItems.includes('Open') && !collectionItems.includes('Open in a new tab') &&
    !collectionItems.includes('Copy link'), `a collection's menu: ${collectionItems}`);

  // The same file again: nothing is imported twice, the window goes back to its collection and says so.
  await openWithSecondLaunch(env, join(games, 'Accents.pgn'));
  await waitFor('"Accents" shown again', () =>
    evaluate(ws, `document.querySelector('[data-testid=collection-page] h1')?.textContent === 'Accents'`));
  await waitFor('the notice naming the collection', () =>
    evaluate(ws, `[...document.querySelectorAll('.vk-notice')].some((n) =>
      n.textContent.includes('You had already imported this file into “Accents”.'))`));
  check(!(await present(ws, 'import-progress')), 'no import started for a file imported before');

  // A game of it opens in the window: the game page's code and the chess core are loaded when first
  // needed, from the application's own scheme.
  await click(ws, '[data-testid=game-row]');
  await waitFor('a game shown with its pieces and moves', () =>
    evaluate(ws, `/^\\/games\\/\\d+$/.test(location.pathname) &&
      document.querySelector('[data-testid=board] cg-board piece') !== null &&
      document.querySelectorAll('[data-testid=notation] [data-testid=move]').length > 0`), 60_000);

  // Its downloads go through the host's save dialog and land where it was told, with a notice.
  const savedNotice = (path) =>
    waitFor(`the notice for ${path}`, () =>
      evaluate(ws, `[...document.querySelectorAll('.vk-notice')].some((n) =>
        n.textContent.includes('File saved') && n.textContent.includes(${JSON.stringify(path)}))`));
  const pgnPath = join(home, 'Saved', 'game.pgn');
  mkdirSync(join(home, 'Saved'));
  await click(ws, '[data-testid=more-actions]');
  await click(ws, '[data-testid=more-download]');
  await answerDialog('Save As', pgnPath);
  await savedNotice(pgnPath);
  const pgn = readFileSync(pgnPath, 'utf8');
  check(/^\[Event /.test(pgn) && /\[White "/.test(pgn) && /\b1\. ?\S/.test(pgn), `a PGN game was saved:\n${pgn.slice(0, 300)}`);

  const imagePath = join(home, 'Saved', 'position.png');
  await evaluate(ws, `(() => {
    const board = document.querySelector('[data-testid=board]').getBoundingClientRect();
    const at = { clientX: board.left + 20, clientY: board.top + 20, button: 2, shiftKey: true, bubbles: true };
    document.querySelector('[data-testid=board] cg-board').dispatchEvent(new MouseEvent('mouseup', at));
  })()`);
  await waitFor('the board menu', () => present(ws, 'board-menu'));
  await evaluate(ws, `[...document.querySelectorAll('[data-testid=board-menu] button')]
    .find((b) => b.textContent.trim() === 'Download image').click()`);
  await answerDialog('Save As', imagePath);
  await savedNotice(imagePath);
  const png = readFileSync(imagePath);
  equal([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], 'a PNG picture was saved');

  await quitStoppingLocalBackend(ws, app, log, localBase);
  console.log('window open file: a queued file and a second launch\'s file imported and shown, a repeated one not imported again, a game of it opened, its PGN and picture saved');
} finally {
  if (app) killQuietly(app);
  await cloud?.stop();
  removeQuietly(home);
}
