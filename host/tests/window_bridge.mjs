// The real window with a fake local server: every host command and event through the page's
// bridge, opened files from the launch and from a second launch, native dialogs answered through
// the X server, a menu shortcut, and quitting with the server still running.
// Usage (under xvfb-run): node --experimental-websocket window_bridge.mjs <vesklar>
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  answerDialog, check, equal, evaluate, freePort, hostEnvironment, invoke, killQuietly, launch, pageTarget,
  removeQuietly, sleep, tempHome, waitFor, xdotool,
} from './harness.mjs';

const executable = resolve(process.argv[2]);
const here = dirname(fileURLToPath(import.meta.url));
const home = tempHome('vesklar-bridge-');
const record = join(home, 'sidecar-record');
const resources = join(home, 'resources');
mkdirSync(join(resources, 'server'), { recursive: true });
writeFileSync(join(resources, 'server/desktop-local'), 'launcher\n');
writeFileSync(join(resources, 'schema-full.sql'), '-- schema\n');
mkdirSync(join(home, 'games/sub'), { recursive: true });
writeFileSync(join(home, 'games/first.PGN'), '1. e4 *\n');
writeFileSync(join(home, 'games/sub/second.pgn'), '1. d4 *\n');
writeFileSync(join(home, 'games/notes.txt'), 'not a game\n');

const port = await freePort();
const env = hostEnvironment(home, port, {
  VESKLAR_SIDECAR: join(here, 'fake_sidecar.sh'),
  VESKLAR_RESOURCE_DIR: resources,
  VESKLAR_FAKE_SIDECAR_RECORD: record,
  VESKLAR_FAKE_SIDECAR_STOP_DELAY: '2',
});
const app = launch(executable, [join(home, 'games/first.PGN'), join(home, 'games/notes.txt')], env, home);
const dataDir = join(home, '.local/share/cat.vesklar.desktop');

try {
  const target = await pageTarget(port, (t) => t.type === 'page' && t.url.startsWith('vesklar://app/'));
  let ws = target.webSocketDebuggerUrl;
  // The interface drains the queue and starts the server itself; the host's side is tested on a
  // page of its own so that nothing else takes what the test expects.
  // The interface may still be navigating on its own (it opens the files it was given), which cancels
  // a navigation asked for at the same moment: ask again until the page is blank.
  const blank = await waitFor('a blank page', async () => {
    const res = await fetch(`http://127.0.0.1:${port}/json/list`);
    const pages = (await res.json()).filter((t) => t.type === 'page');
    const done = pages.find((t) => t.url === 'about:blank');
    if (done) return done;
    const app = pages.find((t) => t.url.startsWith('vesklar://app/'));
    if (app) await evaluate(app.webSocketDebuggerUrl, "location.href = 'about:blank'").catch(() => {});
    return undefined;
  });
  ws = blank.webSocketDebuggerUrl;
  await waitFor('the bridge', () => evaluate(ws, 'typeof window.__VESKLAR__?.core?.invoke === "function"'));
  await evaluate(
    ws,
    `(async () => {
       window.__seen = [];
       for (const name of ['local-backend-phase', 'files-opened', 'native-menu']) {
         await window.__VESKLAR__.event.listen(name, (e) => window.__seen.push([e.event, e.payload]));
       }
       const unlisten = await window.__VESKLAR__.event.listen('files-opened', () => window.__seen.push(['unlistened']));
       unlisten();
     })()`,
  );
  const seen = () => evaluate(ws, 'window.__seen');

  // Refusals.
  equal(await invoke(ws, 'foo'), { ok: false, value: 'Command foo not found' }, 'unknown command');
  equal(await invoke(ws, 'plugin:fs|read'), { ok: false, value: 'Command plugin:fs|read not allowed by ACL' }, 'ACL');

  // Framework operations.
  equal(await invoke(ws, 'plugin:app|name'), { ok: true, value: 'Vesklar' }, 'app name');
  equal(await invoke(ws, 'plugin:app|identifier'), { ok: true, value: 'cat.vesklar.desktop' }, 'identifier');
  equal(await invoke(ws, 'plugin:os|platform'), { ok: true, value: 'linux' }, 'platform');
  equal((await invoke(ws, 'plugin:app|version')).ok, true, 'version');
  await invoke(ws, 'plugin:window|set_title', '{ title: "Bridge test — Vesklar" }');
  equal(await invoke(ws, 'plugin:window|title'), { ok: true, value: 'Bridge test — Vesklar' }, 'title');
  const size = await invoke(ws, 'plugin:window|inner_size');
  check(size.ok && size.value.width >= 900 && size.value.height >= 600, `inner size ${JSON.stringify(size)}`);
  equal(await invoke(ws, 'plugin:window|is_fullscreen'), { ok: true, value: false }, 'full screen');
  equal(await invoke(ws, 'plugin:window|title_bar_overlaid'), { ok: true, value: false }, 'system title bar');
  equal(await invoke(ws, 'plugin:window|scale_factor'), { ok: true, value: 1 }, 'scale');
  equal(
    await invoke(ws, 'plugin:opener|open_url', '{ url: "file:///etc/passwd" }'),
    { ok: false, value: 'adreça no permesa: file:///etc/passwd' },
    'opener refuses file addresses',
  );

  // The launch queued the openable file only; nobody has taken it on this page.
  equal(await invoke(ws, 'take_opened_files'), { ok: true, value: [join(home, 'games/first.PGN')] }, 'launch files');
  equal(await invoke(ws, 'take_opened_files'), { ok: true, value: [] }, 'queue emptied');

  // The local server: the interface may already have started it; stop it and start it again.
  const status = await invoke(ws, 'local_backend_status');
  check(status.ok && status.value.firstRun === true && typeof status.value.phase === 'string', JSON.stringify(status));
  equal(await invoke(ws, 'ensure_local_backend'), { ok: true, value: 'http://127.0.0.1:4123' }, 'ensure');
  equal(await invoke(ws, 'stop_local_backend'), { ok: true, value: null }, 'stop');
  check(/^shutdown /m.test(readFileSync(record, 'utf8')), 'the sidecar read "shutdown"');
  equal(await invoke(ws, 'ensure_local_backend'), { ok: true, value: 'http://127.0.0.1:4123' }, 'second ensure');
  const phases = (await seen()).filter(([e]) => e === 'local-backend-phase').map(([, p]) => p);
  equal(phases.slice(-4), ['starting', 'postgres', 'server', 'ready'], 'phase events');
  equal(await invoke(ws, 'local_backend_status'), { ok: true, value: { phase: 'ready', firstRun: true } }, 'status');
  equal(
    readFileSync(record + '.args', 'utf8').trim().split('\n'),
    [join(resources, 'server/desktop-local'), '--schema', join(resources, 'schema-full.sql'), '--data-dir',
      join(dataDir, 'pg'), '--api-port', '3199', '--pg-port', '5440'],
    'sidecar arguments',
  );
  check(readFileSync(join(dataDir, 'local-backend.log'), 'utf8').includes('VESKLAR_READY 4123'), 'log written');

  // A second launch with a relative path, from another working directory: queued, announced.
  const second = launch(executable, ['second.pgn'], env, join(home, 'games/sub'));
  equal(await second.ended, { code: 0, signal: null }, 'second launch ends');
  await waitFor('files-opened', async () => (await seen()).some(([e]) => e === 'files-opened'));
  equal(await invoke(ws, 'take_opened_files'), { ok: true, value: [join(home, 'games/sub/second.pgn')] }, 'second');
  check(!(await seen()).some(([e]) => e === 'unlistened'), 'an unlistened handler stays quiet');

  // Saving: raw bytes with the x-filename header, into Downloads under a unique name.
  const save = (name, options) =>
    invoke(ws, name, 'new TextEncoder().encode("1. e4 e5 *\\n")', options ?? '{ headers: { "x-filename": "Partida%3A%201.pgn" } }');
  const saved = await save('save_download');
  equal(saved, { ok: true, value: join(home, 'Downloads/Partida_ 1.pgn') }, 'save_download');
  equal((await save('save_download')).value, join(home, 'Downloads/Partida_ 1 (2).pgn'), 'unique name');
  equal(readFileSync(saved.value, 'utf8'), '1. e4 e5 *\n', 'saved bytes');
  equal(
    await invoke(ws, 'save_download', '{ data: "text" }'),
    { ok: false, value: 'el contingut del fitxer no ha arribat en binari' },
    'JSON is not a body',
  );

  // The native dialogs, answered by typing into them.
  const chosen = join(home, 'chosen.pgn');
  const saving = save('save_download_as');
  await answerDialog('Save As', chosen);
  equal(await saving, { ok: true, value: chosen }, 'save_download_as');
  equal(readFileSync(chosen, 'utf8'), '1. e4 e5 *\n', 'saved-as bytes');
  const picking = invoke(ws, 'pick_file', '{ title: "Tria un motor" }');
  await answerDialog('Tria un motor', join(home, 'games/notes.txt'));
  equal(await picking, { ok: true, value: join(home, 'games/notes.txt') }, 'pick_file');
  const cancelling = invoke(ws, 'pick_file', '{ title: "Cancel·la" }');
  const dialog = await waitFor('the dialog to cancel', () => xdotool('search', '--onlyvisible', '--name', '^Cancel·la$'));
  xdotool('windowfocus', '--sync', dialog.split('\n')[0]);
  await sleep(300);
  xdotool('key', 'Escape');
  equal(await cancelling, { ok: true, value: null }, 'cancelled dialog');

  // The native menu: a refused spec, then one whose own item is chosen with its shortcut.
  const refused = await invoke(ws, 'set_native_menu', '{ spec: { labels: {}, app_items: [], groups: [] } }');
  equal(refused, { ok: false, value: 'invalid args `spec` for command `set_native_menu`: missing field `help_items`' }, 'refused spec');
  const spec = {
    labels: { edit: 'Edita', help: 'Ajuda' },
    app_items: [{ id: 'nav:/settings', label: 'Configuració…', accel: 'CmdOrCtrl+,' }],
    groups: [{ label: 'Entrenament', items: [{ id: 'nav:/players', label: 'Jugadors', accel: 'CmdOrCtrl+Shift+K' }] }],
    help_items: [{ id: 'nav:/help', label: 'Ajuda de Vesklar' }],
  };
  equal(await invoke(ws, 'set_native_menu', JSON.stringify({ spec })), { ok: true, value: null }, 'menu installed');
  const main = xdotool('search', '--onlyvisible', '--name', '^Bridge test — Vesklar$').split('\n')[0];
  xdotool('windowfocus', '--sync', main);
  await sleep(300);
  xdotool('key', '--clearmodifiers', 'ctrl+shift+k');
  await waitFor('native-menu', async () => (await seen()).some(([e, p]) => e === 'native-menu' && p === 'nav:/players'));

  // Quit with the server running: the window waits for it to stop (2 s here), then the app ends.
  const quitAsked = Date.now();
  await invoke(ws, 'plugin:window|close').catch(() => {});
  const end = await app.ended;
  equal(end, { code: 0, signal: null }, 'exit after the server stopped');
  check(Date.now() - quitAsked >= 1800, 'the window waited for the server');
  const lines = readFileSync(record, 'utf8').trim().split('\n');
  const starts = lines.filter((l) => l.startsWith('start')).length;
  check(starts >= 2, 'started again after the stop');
  equal(lines.filter((l) => l.startsWith('shutdown')).length, starts, 'every start stopped by "shutdown"');
  check(existsSync(join(dataDir, 'window.json')), 'window.json written');
  console.log('window bridge: every command and event answered through the page');
} finally {
  killQuietly(app);
  removeQuietly(home);
}
