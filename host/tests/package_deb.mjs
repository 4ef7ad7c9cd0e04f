// The Debian package as a user gets it: built with cpack, unpacked into a scratch root (dpkg -x),
// the desktop's caches made as its dpkg triggers would, then started from there with a PGN file as
// its argument (the packaged server reaching readiness with its packaged resources) and opened a
// second PGN through xdg-open, which finds the packaged menu entry by the file's type and hands the
// file to the running window.
// Usage (under xvfb-run): node --experimental-websocket package_deb.mjs <cpack> <build folder>
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import {
  check, equal, evaluate, freePort, hostEnvironment, invoke, killQuietly, launch, localBackendLog,
  localBackendReady, pageTarget, removeQuietly, tempHome, waitFor,
} from './harness.mjs';

const cpack = resolve(process.argv[2]);
const build = resolve(process.argv[3]);
const home = tempHome('vesklar-package-');
const root = join(home, 'root');
let app = null;

try {
  const started = Date.now();
  const out = join(home, 'package');
  execFileSync(cpack, ['-G', 'DEB', '-B', out, '--config', join(build, 'CPackConfig.cmake')], { stdio: ['ignore', 'ignore', 'inherit'] });
  const deb = readdirSync(out).find((name) => name.endsWith('.deb'));
  check(deb, `no .deb in ${readdirSync(out)}`);
  const packed = Date.now();
  const depends = execFileSync('dpkg-deb', ['-f', join(out, deb), 'Depends'], { encoding: 'utf8' });
  check(/\bpostgresql-15\b/.test(depends) && /\blibqt6webenginecore6\b/.test(depends), `Depends: ${depends}`);
  execFileSync('dpkg', ['-x', join(out, deb), root]);

  const opt = join(root, 'opt/vesklar');
  for (const file of ['bin/vesklar', 'bin/vesklar-server', 'share/vesklar/schema-full.sql', 'share/vesklar/server/desktop-local']) {
    check(existsSync(join(opt, file)), `${file} is in the package`);
  }
  equal(realpathSync(join(root, 'usr/bin/vesklar')), join(opt, 'bin/vesklar'), 'the command');
  const share = join(root, 'usr/share');
  check(existsSync(join(share, 'icons/hicolor/scalable/apps/vesklar.svg')), 'the icon');
  const entry = readFileSync(join(share, 'applications/vesklar.desktop'), 'utf8');
  check(/^Exec=vesklar %F$/m.test(entry) && /^Icon=vesklar$/m.test(entry), `the menu entry:\n${entry}`);
  const types = /^MimeType=(.*)$/m.exec(entry)?.[1].split(';').filter(Boolean) ?? [];
  for (const type of ['application/vnd.chess-pgn', 'application/x-chess-pgn', 'application/zip']) {
    check(types.includes(type), `the menu entry opens ${type}`);
  }
  check(readFileSync(join(share, 'mime/packages/vesklar-pgn.xml'), 'utf8').includes('<glob pattern="*.pgn"/>'), 'the PGN type');

  // What the triggers of desktop-file-utils and shared-mime-info do on installation.
  writeFileSync(join(share, 'applications/mimeinfo.cache'),
    `[MIME Cache]\n${types.map((type) => `${type}=vesklar.desktop;`).join('\n')}\n`);
  execFileSync('update-mime-database', [join(share, 'mime')]);

  const games = join(home, 'Games');
  mkdirSync(games);
  writeFileSync(join(games, 'first.pgn'), '[Event "First"]\n\n1. e4 e5 *\n');
  writeFileSync(join(games, 'second.pgn'), '[Event "Second"]\n\n1. d4 d5 *\n');
  const [devtoolsPort, apiPort, pgPort] = [await freePort(), await freePort(), await freePort()];
  const env = hostEnvironment(home, devtoolsPort, {
    VESKLAR_LOCAL_API_PORT: String(apiPort),
    VESKLAR_LOCAL_PG_PORT: String(pgPort),
    PATH: `${join(root, 'usr/bin')}:${process.env.PATH}`,
    XDG_DATA_DIRS: `${share}:/usr/share`,
    XDG_CURRENT_DESKTOP: 'GNOME',
  });
  delete env.VESKLAR_SIDECAR;
  delete env.VESKLAR_RESOURCE_DIR;

  // Started from the unpacked package with a file argument: the file waits in the window's queue
  // (nobody is signed in to import it), and the packaged server starts.
  app = launch('vesklar', [join(games, 'first.pgn')], env, games);
  const page = await pageTarget(devtoolsPort, (t) => t.type === 'page' && t.url.startsWith('vesklar://app/'));
  const ws = page.webSocketDebuggerUrl;
  await waitFor('the bridge', () => evaluate(ws, 'typeof window.__VESKLAR__ === "object"'));
  equal((await localBackendReady(ws, localBackendLog(home))).value.phase, 'ready', 'the packaged server');
  equal(await invoke(ws, 'take_opened_files'), { ok: true, value: [join(games, 'first.pgn')] }, 'the argument');

  // xdg-open finds the packaged entry by the file's type; its second launch hands the file over.
  await evaluate(ws, `window.__opened = 0; window.__VESKLAR__.event.listen('files-opened', () => window.__opened++)`);
  execFileSync('xdg-open', [join(games, 'second.pgn')], { env, cwd: home, stdio: 'inherit' });
  await waitFor('files-opened', () => evaluate(ws, 'window.__opened > 0'));
  equal(await invoke(ws, 'take_opened_files'), { ok: true, value: [join(games, 'second.pgn')] }, 'the opened file');

  app.kill('SIGTERM');
  equal(await app.ended, { code: 0, signal: null }, 'the application ended');
  console.log(`package: ${deb} built in ${((packed - started) / 1000).toFixed(0)} s; unpacked, started with a file and opened another through xdg-open in ${((Date.now() - packed) / 1000).toFixed(0)} s`);
} finally {
  if (app) killQuietly(app);
  removeQuietly(home);
}
