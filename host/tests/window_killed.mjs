// The window ended from outside never leaves its local server behind: SIGTERM (a session ending) is
// a quit that stops the server first; after kill -9 the server sees its input close and stops by
// itself; a server of the same data folder still running at the next launch is stopped before a
// new one starts. Every new launch reaches readiness on the database the first one created.
// Usage (under xvfb-run): node --experimental-websocket window_killed.mjs <vesklar> <vesklar-server>
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import {
  check, equal, freePort, killQuietly, launchWithLocalServer, removeQuietly, tempHome, waitFor,
} from './harness.mjs';

const executable = resolve(process.argv[2]);
const server = resolve(process.argv[3]);
const home = tempHome('vesklar-killed-');
const dataDir = join(home, '.local/share/cat.vesklar.desktop');
let app = null;
let leftover = null;

// A live process (a zombie waiting for a parent that does not reap it counts as ended).
const alive = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/cmdline`).length > 0;
  } catch {
    return false;
  }
};
const serverPid = () => Number(readFileSync(join(dataDir, 'local-backend.pid'), 'utf8'));
const phasesOf = (log) => [...readFileSync(log, 'utf8').matchAll(/VESKLAR_PHASE\s+(\S+)/g)].map((m) => m[1]);

// A new launch reaches readiness on the existing database (no new one created).
async function relaunchOnSameData(what) {
  const launched = await launchWithLocalServer(executable, server, home);
  equal(launched.status.value, { phase: 'ready', firstRun: false }, `${what}: ready on the existing database`);
  check(!phasesOf(launched.log).includes('initdb'), `${what}: no new database was created`);
  return launched;
}

try {
  let log;
  ({ app, log } = await launchWithLocalServer(executable, server, home));
  const first = serverPid();
  check(alive(first), 'the server runs');

  // SIGTERM: the window quits as if asked, stopping its server with "shutdown" first.
  app.kill('SIGTERM');
  equal(await app.ended, { code: 0, signal: null }, 'the application ended by itself after SIGTERM');
  equal(readFileSync(log, 'utf8').trim().split('\n').at(-1), '[vesklar] el backend local ha acabat: codi de sortida 0',
    'the server stopped cleanly before the window ended');
  check(!alive(first), 'no server left after SIGTERM');

  // kill -9: the window gets no say; its server sees its input end and stops by itself.
  ({ app, log } = await relaunchOnSameData('after SIGTERM'));
  const second = serverPid();
  app.kill('SIGKILL');
  await app.ended;
  await waitFor('the orphaned server to stop by itself', () => !alive(second), 60_000);
  check(!alive(second), 'no server left after kill -9');
  ({ app, log } = await relaunchOnSameData('after kill -9'));
  app.kill('SIGTERM');
  await app.ended;

  // A server of this data folder that is still running (here one that keeps its input open) is
  // stopped by the next launch before it starts its own.
  leftover = spawn(server, ['--data-dir', join(dataDir, 'pg'), '--api-port', '0', '--pg-port', String(await freePort())],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const leftoverEnded = new Promise((done) => leftover.on('exit', (code, signal) => done({ code, signal })));
  let ready = false;
  createInterface({ input: leftover.stdout }).on('line', (line) => { ready ||= line.startsWith('VESKLAR_READY'); });
  await waitFor('the leftover server', () => ready, 120_000);
  writeFileSync(join(dataDir, 'local-backend.pid'), `${leftover.pid}\n`);
  ({ app, log } = await relaunchOnSameData('with a leftover server'));
  equal(await leftoverEnded, { code: 0, signal: null }, 'the leftover server was asked to stop and stopped cleanly');
  check(readFileSync(log, 'utf8').includes(`backend local anterior (pid ${leftover.pid})`), 'the log says so');
  app.kill('SIGTERM');
  equal(await app.ended, { code: 0, signal: null }, 'the last window ended');
  console.log('window killed: SIGTERM stops the server, kill -9 leaves none behind, a leftover is stopped; the data kept');
} finally {
  if (app) killQuietly(app);
  if (leftover) killQuietly(leftover);
  removeQuietly(home);
}
