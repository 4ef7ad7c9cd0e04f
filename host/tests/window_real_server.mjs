// The real window with the real local server: the interface asks for it at start, the host starts
// vesklar-server with its own PostgreSQL cluster, follows its phases to readiness, and at quit stops
// it with "shutdown" before the application ends.
// Usage (under xvfb-run): node --experimental-websocket window_real_server.mjs <vesklar> <vesklar-server>
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import {
  check, equal, invoke, killQuietly, launchWithLocalServer, quitStoppingLocalBackend, removeQuietly, tempHome,
} from './harness.mjs';

const executable = resolve(process.argv[2]);
const server = resolve(process.argv[3]);
const home = tempHome('vesklar-real-');
let app = null;

try {
  let ws, log, status, localBase;
  ({ app, ws, log, status, localBase } = await launchWithLocalServer(executable, server, home));
  equal(status.value, { phase: 'ready', firstRun: true }, 'ready on a first run');
  equal(await invoke(ws, 'ensure_local_backend'), { ok: true, value: localBase }, 'the address');
  const phases = [...readFileSync(log, 'utf8').matchAll(/VESKLAR_PHASE\s+(\S+)/g)].map((m) => m[1]);
  check(phases.includes('initdb') && phases.includes('server'), `phases in the log: ${phases}`);
  equal((await fetch(`${localBase}/api/health`)).status, 200, 'the server answers');

  await quitStoppingLocalBackend(ws, app, log, localBase);
  console.log(`window real server: ready with phases ${phases.join(', ')}, stopped at quit`);
} finally {
  if (app) killQuietly(app);
  removeQuietly(home);
}
