// The real window with the real local server: the interface asks for it at start, the host starts
// vesklar-server with its own PostgreSQL cluster, follows its phases to readiness, and at quit stops
// it with "shutdown" before the application ends.
// Usage (under xvfb-run): node --experimental-websocket window_real_server.mjs <vesklar> <vesklar-server>
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import {
  check, equal, evaluate, freePort, hostEnvironment, invoke, killQuietly, launch, localBackendLog,
  localBackendReady, pageTarget, quitStoppingLocalBackend, removeQuietly, tempHome, waitFor,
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
const log = localBackendLog(home);

try {
  const page = await pageTarget(devtools, (t) => t.type === 'page' && t.url.startsWith('vesklar://app/'));
  const ws = page.webSocketDebuggerUrl;
  await waitFor('the bridge', () => evaluate(ws, 'typeof window.__VESKLAR__ === "object"'));
  const status = await localBackendReady(ws, log);
  equal(status.value, { phase: 'ready', firstRun: true }, 'ready on a first run');
  const base = `http://127.0.0.1:${apiPort}`;
  equal(await invoke(ws, 'ensure_local_backend'), { ok: true, value: base }, 'the address');
  const phases = [...readFileSync(log, 'utf8').matchAll(/VESKLAR_PHASE\s+(\S+)/g)].map((m) => m[1]);
  check(phases.includes('initdb') && phases.includes('server'), `phases in the log: ${phases}`);
  equal((await fetch(`${base}/api/health`)).status, 200, 'the server answers');

  await quitStoppingLocalBackend(ws, app, log, base);
  console.log(`window real server: ready with phases ${phases.join(', ')}, stopped at quit`);
} finally {
  killQuietly(app);
  removeQuietly(home);
}
