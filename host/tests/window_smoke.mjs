// Starts the real desktop window under Xvfb, waits until the built-in interface has loaded,
// reports its title through the web view's DevTools endpoint and has drawn its shell (which needs
// the chess core's WebAssembly, so the content security policy and the asset scheme are proven
// too) with no title bar of its own under the system's, then stops the application. Run with
// --experimental-websocket on Node 20.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { devtoolsSession, freePort } from './harness.mjs';

const executable = process.argv[2];
if (!executable) {
  console.error('usage: window_smoke.mjs <path of vesklar>');
  process.exit(2);
}

const port = await freePort();
const home = mkdtempSync(join(tmpdir(), 'vesklar-smoke-'));
const env = {
  ...process.env,
  HOME: home,
  XDG_CONFIG_HOME: join(home, '.config'),
  XDG_DATA_HOME: join(home, '.local/share'),
  QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
  QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
  // The window and the interface alone: without a local server the interface draws at once (the
  // server has tests of its own, window_real_server.mjs with the host).
  VESKLAR_SIDECAR: join(home, 'no-local-server'),
};
if (process.getuid?.() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = '1';

// A random first display: parallel runs of `xvfb-run -a` would otherwise race for the same one.
const firstDisplay = String(100 + Math.floor(Math.random() * 800));
const child = spawn('xvfb-run', ['-a', '-n', firstDisplay, '-s', '-screen 0 1400x1000x24', executable], {
  env,
  detached: true,
  stdio: ['ignore', 'inherit', 'inherit'],
});
let exited = false;
child.on('exit', () => (exited = true));

const stop = () => {
  try {
    process.kill(-child.pid, 'SIGTERM');
  } catch {
    /* already gone */
  }
};

// Evaluates an expression in the page through its DevTools WebSocket.
const evaluate = (wsUrl, expression) =>
  new Promise((resolve, reject) => {
    const ws = new WebSocket(wsUrl);
    ws.onopen = () =>
      ws.send(JSON.stringify({ id: 1, method: 'Runtime.evaluate', params: { expression, returnByValue: true } }));
    ws.onmessage = (event) => {
      const message = JSON.parse(event.data);
      if (message.id !== 1) return;
      ws.close();
      resolve(message.result?.result?.value);
    };
    ws.onerror = () => reject(new Error('DevTools socket failed'));
  });

// The window has the system's title bar on every platform, so the page draws no drag strip and
// does not indent its navigation bar, whatever system its user agent names.
const userAgents = {
  own: null,
  macOS: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/537.36 (KHTML, like Gecko) QtWebEngine/6.4.2 Chrome/102.0 Safari/537.36',
};
async function titleBarFaults(wsUrl) {
  const faults = [];
  const session = await devtoolsSession(wsUrl);
  try {
    for (const [name, userAgent] of Object.entries(userAgents)) {
      if (userAgent) {
        await session.send('Network.setUserAgentOverride', { userAgent });
        await session.send('Page.reload');
      }
      let seen = null;
      for (let i = 0; i < 100; i++) {
        await new Promise((r) => setTimeout(r, 200));
        const { result } = await session.send('Runtime.evaluate', {
          returnByValue: true,
          expression: `document.querySelector('[data-testid=app-shell]') && ({
            ua: navigator.userAgent,
            strip: document.querySelector('.vk-titlebar') !== null,
            indent: getComputedStyle(document.querySelector('.vk-nav')).paddingInlineStart,
          })`,
        });
        seen = result?.value;
        // The host's answer arrives after the first paint: look again a little later.
        if (seen && i > 5) break;
      }
      if (!seen || (userAgent && seen.ua !== userAgent)) faults.push(`${name}: the shell was not drawn again`);
      else if (seen.strip || seen.indent !== '12px') faults.push(`${name}: drag strip ${seen.strip}, indent ${seen.indent}`);
    }
  } finally {
    session.close();
  }
  return faults;
}

const deadline = Date.now() + 90_000;
let page = null;
let shellDrawn = false;
let faults = [];
try {
  while (Date.now() < deadline && !exited) {
    try {
      const res = await fetch(`http://127.0.0.1:${port}/json/list`);
      const targets = await res.json();
      page = targets.find((t) => t.type === 'page' && t.url.startsWith('vesklar://app/'));
      if (page && page.title === 'Vesklar') {
        shellDrawn = await evaluate(
          page.webSocketDebuggerUrl,
          "document.querySelector('[data-testid=app-shell]') !== null",
        );
        if (shellDrawn) {
          faults = await titleBarFaults(page.webSocketDebuggerUrl);
          break;
        }
      }
    } catch {
      /* the web view is not listening yet */
    }
    await new Promise((r) => setTimeout(r, 300));
  }
} finally {
  stop();
  setTimeout(() => {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      /* gone */
    }
  }, 5000).unref();
  rmSync(home, { recursive: true, force: true });
}

if (!page || page.title !== 'Vesklar' || !shellDrawn) {
  console.error(`window smoke: no page titled "Vesklar" with its shell drawn (last seen: ${JSON.stringify(page)})`);
  process.exit(1);
}
if (faults.length) {
  console.error(`window smoke: a title bar drawn over the system's own: ${faults.join('; ')}`);
  process.exit(1);
}
console.log(`window smoke: ${page.url} titled "${page.title}", no drag strip under the system title bar`);
