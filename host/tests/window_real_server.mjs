// The real window with the real local server: the interface asks for it at start, the host starts
// vesklar-server with its own PostgreSQL cluster, follows its phases to readiness, and at quit stops
// it with "shutdown" before the application ends.
// Usage (under xvfb-run): node --experimental-websocket window_real_server.mjs <vesklar> <vesklar-server>
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import {
  check, equal, evaluate, freePort, hostEnvironment, invoke, killQuietly, launch, pageTarget,
  removeQuietly, tempHome, waitFor,
} from './harness.mjs';

const executable = resolve(process.argv[2]);
const server = resolve(process.argv[3]);
const home = tempHome('vesklar-real-');
const [devtools, apiPort, pgPort] = [await freePort(), await freePort(), await freePort()];
const env = hostEnvironment(home, devtools, {
  VESKLAR_SIDECAR: server,
  VESKLAR_LOCAL_API_PORT: String(apiPort),
  VESKLAR_LOCAL_PG_PORT: String(pgPort),
});
const app = launch(executable, [], env, home);
const log = join(home, '.local/share/cat.vesklar.desktop/local-backend.log');

try {
  const page = await pageTarget(devtools, (t) => t.type === 'page' && t.url.startsWith('vesklar://app/'));
  const ws = page.webSocketDebuggerUrl;
  await waitFor('the bridge', () => evaluate(ws, 'typeof window.__VESKLAR__ === "object"'));
  // The interface's own start-up call starts the server; a first run creates its database.
  const status = await waitFor(
    'the local server to be ready',
    async () => {
      const s = await invoke(ws, 'local_backend_status');
      if (s.value?.phase === 'failed') throw new Error(`start failed:\n${readFileSync(log, 'utf8')}`);
      return s.value?.phase === 'ready' && s;
    },
    240_000,
  );
  equal(status.value, { phase: 'ready', firstRun: true }, 'ready on a first run');
  const base = `http://127.0.0.1:${apiPort}`;
  equal(await invoke(ws, 'ensure_local_backend'), { ok: true, value: base }, 'the address');
  const phases = [...readFileSync(log, 'utf8').matchAll(/VESKLAR_PHASE\s+(\S+)/g)].map((m) => m[1]);
  check(phases.includes('initdb') && phases.includes('server'), `phases in the log: ${phases}`);
  equal((await fetch(`${base}/api/health`)).status, 200, 'the server answers');

  await invoke(ws, 'plugin:window|close').catch(() => {});
  equal(await app.ended, { code: 0, signal: null }, 'the application ended');
  const end = readFileSync(log, 'utf8').trim().split('\n').at(-1);
  equal(end, '[vesklar] el backend local ha acabat: codi de sortida 0', 'the server ended by itself');
  const stillThere = await fetch(`${base}/api/health`).then(() => true, () => false);
  check(!stillThere, 'nothing listens any more');
  console.log(`window real server: ready with phases ${phases.join(', ')}, stopped at quit`);
} finally {
  killQuietly(app);
  removeQuietly(home);
}
