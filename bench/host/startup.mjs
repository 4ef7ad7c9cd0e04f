// Launches vesklar repeatedly with the real local server on one data folder (the first launch
// creates the database and is not counted), timing launch -> first screen of the interface, and
// reading the host process's resident memory once the screen is up (the web view's renderer and
// other helper processes are separate and not included).
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import {
  evaluate, freePort, hostEnvironment, invoke, killQuietly, launch, removeQuietly, sleep, tempHome,
} from '../../host/tests/harness.mjs';

const [executable, server] = [resolve(process.argv[2]), resolve(process.argv[3])];
const runs = Number(process.argv[4] ?? 5);
const home = tempHome('vesklar-bench-');

// The moment the start-up screen has been replaced by the interface's first screen.
async function firstScreen(devtools, startedAt) {
  for (;;) {
    if (Date.now() - startedAt > 300_000) throw new Error('no first screen within 300 s');
    try {
      const targets = await (await fetch(`http://127.0.0.1:${devtools}/json/list`)).json();
      const page = targets.find((t) => t.type === 'page' && t.url.startsWith('vesklar://app/'));
      if (page) {
        const shown = await evaluate(
          page.webSocketDebuggerUrl,
          "document.getElementById('root')?.childElementCount > 0 && !document.getElementById('vk-boot')",
        );
        if (shown) return { at: Date.now(), ws: page.webSocketDebuggerUrl };
      }
    } catch {
      /* not up yet */
    }
    await sleep(20);
  }
}

const rssKiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const times = [];
const memory = [];
try {
  for (let run = 0; run <= runs; run++) {
    const [devtools, apiPort, pgPort] = [await freePort(), await freePort(), await freePort()];
    const env = hostEnvironment(home, devtools, {
      VESKLAR_SIDECAR: server,
      VESKLAR_LOCAL_API_PORT: String(apiPort),
      VESKLAR_LOCAL_PG_PORT: String(pgPort),
    });
    const startedAt = Date.now();
    const app = launch(executable, [], env, home);
    try {
      const { at, ws } = await firstScreen(devtools, startedAt);
      const status = await invoke(ws, 'local_backend_status');
      await sleep(2000);
      if (run > 0) {
        if (status.value?.firstRun) throw new Error('a warm start reported a first run');
        times.push(at - startedAt);
        memory.push(rssKiB(app.pid));
        console.log(`run ${run}: first screen after ${at - startedAt} ms, host resident ${(rssKiB(app.pid) / 1024).toFixed(1)} MiB`);
      } else {
        console.log(`(first launch, creating the database: ${at - startedAt} ms, not counted)`);
      }
      await invoke(ws, 'plugin:window|close').catch(() => {});
      await app.ended;
    } finally {
      killQuietly(app);
    }
  }
} finally {
  removeQuietly(home);
}
console.log(`launch -> first screen, warm local server: median ${median(times)} ms (min ${Math.min(...times)}, max ${Math.max(...times)}, ${times.length} runs)`);
console.log(`host resident memory after the first screen: median ${(median(memory) / 1024).toFixed(1)} MiB`);
