// An update from a stand-in update server on 127.0.0.1, signed with a key pair made here: a package
// with a bad signature is refused and nothing is replaced; a good one replaces the installed copy
// after the local server has stopped, and the application relaunches from it.
// Usage (under xvfb-run): node --experimental-websocket window_update.mjs <vesklar>
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { generateKeyPairSync, createHash, randomBytes, sign } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  check, equal, evaluate, freePort, hostEnvironment, invoke, killQuietly, launch, pageTarget,
  removeQuietly, tempHome, waitFor, xdotool,
} from './harness.mjs';

const built = resolve(process.argv[2]);
const here = dirname(fileURLToPath(import.meta.url));
const home = tempHome('vesklar-update-');

// minisign's formats: a key id, Ed25519 over the BLAKE2b-512 digest, and a signed trusted comment.
const keyId = randomBytes(8);
const { publicKey, privateKey } = generateKeyPairSync('ed25519');
const rawPublic = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
const publicKeyText = Buffer.from(
  `untrusted comment: minisign public key\n${Buffer.concat([Buffer.from('Ed'), keyId, rawPublic]).toString('base64')}\n`,
).toString('base64');
const minisign = (bytes, key = privateKey) => {
  const digest = createHash('blake2b512').update(bytes).digest();
  const signature = sign(null, digest, key);
  const comment = 'timestamp:1765500000\tfile:vesklar.zip';
  const global = sign(null, Buffer.concat([signature, Buffer.from(comment)]), key);
  const text =
    'untrusted comment: signature from the test key\n' +
    `${Buffer.concat([Buffer.from('ED'), keyId, signature]).toString('base64')}\n` +
    `trusted comment: ${comment}\n${global.toString('base64')}\n`;
  return Buffer.from(text).toString('base64');
};

// The installed application and the new version's package (the same program plus a marker).
const installed = join(home, 'opt/vesklar');
mkdirSync(installed, { recursive: true });
copyFileSync(built, join(installed, 'vesklar'));
execFileSync('chmod', ['755', join(installed, 'vesklar')]);
const staging = join(home, 'package');
mkdirSync(staging);
copyFileSync(built, join(staging, 'vesklar'));
execFileSync('chmod', ['755', join(staging, 'vesklar')]);
writeFileSync(join(staging, 'VERSION'), '0.2.0\n');
execFileSync('zip', ['-qr', join(home, 'vesklar.zip'), '.'], { cwd: staging });
const packageBytes = readFileSync(join(home, 'vesklar.zip'));

// The stand-in update server.
let signature = minisign(Buffer.from('some other bytes'));
const requests = [];
const server = createServer((req, res) => {
  requests.push(req.url);
  if (req.url === '/downloads/latest.json') {
    res.setHeader('content-type', 'application/json');
    res.end(
      JSON.stringify({
        version: '0.2.0',
        notes: 'Vesklar 0.2.0',
        pub_date: '2026-12-12T10:00:00Z',
        platforms: { 'linux-x86_64': { url: `http://127.0.0.1:${server.address().port}/vesklar.zip`, signature } },
      }),
    );
  } else if (req.url === '/vesklar.zip') {
    res.setHeader('content-length', packageBytes.length);
    res.end(packageBytes);
  } else {
    res.statusCode = 404;
    res.end();
  }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));

const record = join(home, 'sidecar-record');
const resources = join(home, 'resources');
mkdirSync(join(resources, 'server'), { recursive: true });
writeFileSync(join(resources, 'server/desktop-local'), '');
writeFileSync(join(resources, 'schema-full.sql'), '');
const port = await freePort();
const env = hostEnvironment(home, port, {
  VESKLAR_UPDATE_BASE: `http://127.0.0.1:${server.address().port}`,
  VESKLAR_UPDATE_PUBKEY: publicKeyText,
  VESKLAR_SIDECAR: join(here, 'fake_sidecar.sh'),
  VESKLAR_RESOURCE_DIR: resources,
  VESKLAR_FAKE_SIDECAR_RECORD: record,
});
const app = launch(join(installed, 'vesklar'), [], env, home);
const originalBinary = readFileSync(join(installed, 'vesklar'));

const blankPage = async () => {
  const target = await pageTarget(port, (t) => t.type === 'page' && t.url.startsWith('vesklar://app/'));
  await evaluate(target.webSocketDebuggerUrl, "location.href = 'about:blank'");
  const blank = await pageTarget(port, (t) => t.type === 'page' && t.url === 'about:blank');
  await waitFor('the bridge', () => evaluate(blank.webSocketDebuggerUrl, 'typeof window.__VESKLAR__ === "object"'));
  return blank.webSocketDebuggerUrl;
};

// The relaunched copy is not our child: its id is found by its program path in this test's folder.
const relaunchedPids = () =>
  readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] === join(installed, 'vesklar');
      } catch {
        return false;
      }
    })
    .map(Number);

let relaunched = false;
try {
  const ws = await blankPage();
  await evaluate(
    ws,
    `window.__progress = []; window.__VESKLAR__.event.listen('updater-progress', (e) => window.__progress.push(e.payload))`,
  );
  equal(await invoke(ws, 'ensure_local_backend'), { ok: true, value: 'http://127.0.0.1:4123' }, 'local server');

  const found = await invoke(ws, 'plugin:updater|check');
  equal(found, { ok: true, value: { version: '0.2.0', body: 'Vesklar 0.2.0', date: '2026-12-12T10:00:00Z', currentVersion: '0.1.0' } }, 'check');
  equal(requests.slice(0, 2), ['/downloads/latest-linux-x86_64.json', '/downloads/latest.json'], 'endpoints in order');

  // A signature by the right key over other bytes: refused, nothing replaced, the server left running.
  const refused = await invoke(ws, 'plugin:updater|download_and_install');
  check(!refused.ok && refused.value.startsWith("l'actualització no és de confiança: "), JSON.stringify(refused));
  check(!existsSync(join(installed, 'VERSION')), 'nothing installed');
  check(readFileSync(join(installed, 'vesklar')).equals(originalBinary), 'the installed program untouched');
  check(!readFileSync(record, 'utf8').includes('shutdown'), 'the local server still runs');

  // Signed properly: installed after the server stopped.
  signature = minisign(packageBytes);
  equal((await invoke(ws, 'plugin:updater|check')).value?.version, '0.2.0', 'check again');
  await evaluate(ws, 'window.__progress.length = 0');
  equal(await invoke(ws, 'plugin:updater|download_and_install'), { ok: true, value: null }, 'installed');
  equal(readFileSync(join(installed, 'VERSION'), 'utf8'), '0.2.0\n', 'the new copy is in place');
  check(/^shutdown /m.test(readFileSync(record, 'utf8')), 'the local server was stopped');
  const progress = await evaluate(ws, 'window.__progress');
  equal(progress[0], { event: 'Started', data: { contentLength: packageBytes.length } }, 'progress start');
  equal(progress.at(-1), { event: 'Finished' }, 'progress end');
  const downloaded = progress.filter((p) => p.event === 'Progress').reduce((n, p) => n + p.data.chunkLength, 0);
  equal(downloaded, packageBytes.length, 'progress adds up');

  // Relaunch: this process ends and the installed copy starts again, shows its window and its page.
  await invoke(ws, 'plugin:process|restart').catch(() => {});
  equal(await app.ended, { code: 0, signal: null }, 'the old process ended');
  const pid = await waitFor('the relaunched process', () => relaunchedPids().find((p) => p !== app.pid));
  relaunched = true;
  await waitFor('the relaunched window', () => xdotool('search', '--onlyvisible', '--pid', String(pid)), 90_000);
  const again = await pageTarget(port, (t) => t.type === 'page' && t.url.startsWith('vesklar://app/'));
  await waitFor('the relaunched bridge', () => evaluate(again.webSocketDebuggerUrl, 'typeof window.__VESKLAR__ === "object"'));
  await invoke(again.webSocketDebuggerUrl, 'plugin:window|close').catch(() => {});
  await waitFor('the relaunched app to end', () => !relaunchedPids().includes(pid));
  relaunched = false;
  console.log('window update: bad signature refused, signed package installed and relaunched');
} finally {
  killQuietly(app);
  if (relaunched) {
    for (const pid of relaunchedPids()) {
      try {
        process.kill(pid, 'SIGTERM');
      } catch {
        /* gone meanwhile */
      }
    }
  }
  server.closeAllConnections();
  server.close();
  removeQuietly(home);
}
