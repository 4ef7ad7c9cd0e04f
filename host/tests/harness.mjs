// Shared by the real-window tests: starts vesklar with a fresh home folder and reaches its page
// through the web view's DevTools endpoint. Run under xvfb-run, with --experimental-websocket.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createServer } from 'node:net';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const freePort = () =>
  new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });

export async function waitFor(what, check, timeoutMs = 60_000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await sleep(150);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

export function tempHome(prefix) {
  const home = mkdtempSync(join(tmpdir(), prefix));
  mkdirSync(join(home, 'Downloads'), { recursive: true });
  return home;
}

// The environment vesklar runs with: its own home and data folders and a DevTools port.
export function hostEnvironment(home, devtoolsPort, extra = {}) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_DOWNLOAD_DIR: join(home, 'Downloads'),
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${devtoolsPort}`,
    QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
    // The interface checks for updates at start: never at the real update server from a test.
    VESKLAR_UPDATE_BASE: 'http://127.0.0.1:9',
    ...extra,
  };
  if (process.getuid?.() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = '1';
  return env;
}

// Starts the executable directly (the caller runs under xvfb-run) and records how it ends.
export function launch(executable, args, env, cwd) {
  const child = spawn(executable, args, { env, cwd, stdio: ['ignore', 'inherit', 'inherit'] });
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  child.ended = ended;
  return child;
}

export function killQuietly(child) {
  try {
    child.kill('SIGKILL');
  } catch {
    /* gone */
  }
}

export function removeQuietly(path) {
  rmSync(path, { recursive: true, force: true });
}

// The page target of the built-in interface (or whatever the window shows), once listed.
export async function pageTarget(devtoolsPort, accept = (t) => t.type === 'page') {
  return waitFor('the page in DevTools', async () => {
    const res = await fetch(`http://127.0.0.1:${devtoolsPort}/json/list`);
    return (await res.json()).find(accept);
  });
}

// Evaluates an expression in the page (awaiting a promise); throws what the page threw.
export function evaluate(wsUrl, expression) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(wsUrl);
    ws.onopen = () =>
      ws.send(
        JSON.stringify({
          id: 1,
          method: 'Runtime.evaluate',
          params: { expression, returnByValue: true, awaitPromise: true },
        }),
      );
    ws.onmessage = (event) => {
      const message = JSON.parse(event.data);
      if (message.id !== 1) return;
      ws.close();
      if (message.result?.exceptionDetails) {
        const thrown = message.result.exceptionDetails.exception;
        reject(new Error(thrown?.value ?? thrown?.description ?? 'evaluation failed'));
      } else {
        resolve(message.result?.result?.value);
      }
    };
    ws.onerror = () => reject(new Error('DevTools socket failed'));
    // The page (or the whole process) went away before answering.
    ws.onclose = () => reject(new Error('DevTools socket closed'));
  });
}

// Sends one DevTools command to the page.
export function devtools(wsUrl, method, params = {}) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(wsUrl);
    ws.onopen = () => ws.send(JSON.stringify({ id: 1, method, params }));
    ws.onmessage = (event) => {
      const message = JSON.parse(event.data);
      if (message.id !== 1) return;
      ws.close();
      message.error ? reject(new Error(message.error.message)) : resolve(message.result);
    };
    ws.onerror = () => reject(new Error('DevTools socket failed'));
  });
}

// One DevTools connection kept open, for settings that last only as long as their session (a user
// agent override). `send` answers the command's result; `close` ends the session.
export async function devtoolsSession(wsUrl) {
  const ws = new WebSocket(wsUrl);
  await new Promise((resolve, reject) => {
    ws.onopen = resolve;
    ws.onerror = () => reject(new Error('DevTools socket failed'));
  });
  let nextId = 1;
  const waiting = new Map();
  ws.onmessage = (event) => {
    const message = JSON.parse(event.data);
    const call = waiting.get(message.id);
    if (!call) return;
    waiting.delete(message.id);
    message.error ? call.reject(new Error(message.error.message)) : call.resolve(message.result);
  };
  return {
    send: (method, params = {}) =>
      new Promise((resolve, reject) => {
        const id = nextId++;
        waiting.set(id, { resolve, reject });
        ws.send(JSON.stringify({ id, method, params }));
      }),
    close: () => ws.close(),
  };
}

// The answer of a host command as {ok, value} (a refusal is a value too).
export const invoke = (wsUrl, name, args = 'undefined', options = 'undefined') =>
  evaluate(
    wsUrl,
    `window.__VESKLAR__.core.invoke(${JSON.stringify(name)}, ${args}, ${options})
       .then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }))`,
  );

export function xdotool(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
}

// Answers the native dialog titled `title` by typing `path` into it.
export async function answerDialog(title, path) {
  const id = await waitFor(`the "${title}" dialog`, () => xdotool('search', '--onlyvisible', '--name', `^${title}$`));
  xdotool('windowfocus', '--sync', id.split('\n')[0]);
  await sleep(300);
  xdotool('key', '--clearmodifiers', 'ctrl+a');
  xdotool('type', '--delay', '5', path);
  xdotool('key', 'Return');
}

export function check(condition, message) {
  if (!condition) throw new Error(message);
}

// Member order does not matter.
const canonical = (value) =>
  JSON.stringify(value, (_, v) =>
    v && typeof v === 'object' && !Array.isArray(v) ? Object.fromEntries(Object.entries(v).sort()) : v,
  );

export function equal(actual, expected, what) {
  const a = canonical(actual);
  const e = canonical(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

// Where the host writes the local server's output, under the home folder it was started with.
export const localBackendLog = (home) => join(home, '.local/share/cat.vesklar.desktop/local-backend.log');

// The interface's own start-up call starts the local server; a first run creates its database.
export const localBackendReady = (ws, log) =>
  waitFor(
    'the local server to be ready',
    async () => {
      const s = await invoke(ws, 'local_backend_status');
      if (s.value?.phase === 'failed') throw new Error(`start failed:\n${readFileSync(log, 'utf8')}`);
      return s.value?.phase === 'ready' && s;
    },
    240_000,
  );

// Closes the window; the application ends with 0 after stopping the local server at `base` itself.
export async function quitStoppingLocalBackend(ws, app, log, base) {
  await invoke(ws, 'plugin:window|close').catch(() => {});
  equal(await app.ended, { code: 0, signal: null }, 'the application ended');
  const end = readFileSync(log, 'utf8').trim().split('\n').at(-1);
  equal(end, '[vesklar] el backend local ha acabat: codi de sortida 0', 'the server ended by itself');
  const stillThere = await fetch(`${base}/api/health`).then(() => true, () => false);
  check(!stillThere, 'nothing listens any more');
}

// A cloud-mode server with its own cluster under `home`, on free ports; `stop` ends it.
export async function startCloudServer(server, home) {
  const { spawn: start } = await import('node:child_process');
  const { createInterface } = await import('node:readline');
  const cloud = start(
    server,
    ['--mode', 'cloud', '--data-dir', join(home, 'cloud-pg'), '--pg-port', String(await freePort()),
      '--api-port', '0', '--outbox', join(home, 'outbox'), '--email-verification', 'off'],
    { stdio: ['pipe', 'pipe', 'inherit'] },
  );
  const ended = new Promise((done) => cloud.on('exit', (code, signal) => done({ code, signal })));
  let port = null;
  createInterface({ input: cloud.stdout }).on('line', (line) => {
    port ??= /^VESKLAR_READY (\d+)$/.exec(line)?.[1] ?? null;
  });
  await waitFor('the cloud server', () => {
    check(cloud.exitCode === null, `the cloud server exited with ${cloud.exitCode}`);
    return port;
  }, 120_000);
  return {
    base: `http://127.0.0.1:${port}`,
    async stop() {
      if (cloud.exitCode !== null || cloud.signalCode !== null) return;
      cloud.stdin.write('shutdown\n');
      const kill = setTimeout(() => killQuietly(cloud), 20_000);
      await ended;
      clearTimeout(kill);
    },
  };
}

export const present = (ws, testId) => evaluate(ws, `document.querySelector('[data-testid=${testId}]') !== null`);
export const click = (ws, selector) =>
  evaluate(ws, `(() => { const e = document.querySelector(${JSON.stringify(selector)}); e.click(); return true; })()`);

// Typed as keyboard text into the focused field, so React sees the change as it would a person's.
export async function typeInto(ws, selector, text) {
  await evaluate(ws, `document.querySelector(${JSON.stringify(selector)}).focus()`);
  await devtools(ws, 'Input.insertText', { text });
  equal(await evaluate(ws, `document.querySelector(${JSON.stringify(selector)}).value`), text, selector);
}

// vesklar with the real local server on free ports, up to the server's readiness (`status` is the
// ready status). An application that does not get there is ended, not left running.
export async function launchWithLocalServer(executable, server, home) {
  const [devtoolsPort, apiPort, pgPort] = [await freePort(), await freePort(), await freePort()];
  const env = hostEnvironment(home, devtoolsPort, {
    VESKLAR_SIDECAR: server,
    VESKLAR_LOCAL_API_PORT: String(apiPort),
    VESKLAR_LOCAL_PG_PORT: String(pgPort),
  });
  const app = launch(executable, [], env, home);
  try {
    const log = localBackendLog(home);
    const page = await pageTarget(devtoolsPort, (t) => t.type === 'page' && t.url.startsWith('vesklar://app/'));
    const ws = page.webSocketDebuggerUrl;
    await waitFor('the bridge', () => evaluate(ws, 'typeof window.__VESKLAR__ === "object"'));
    const status = await localBackendReady(ws, log);
    return { app, ws, log, env, status, localBase: `http://127.0.0.1:${apiPort}` };
  } catch (error) {
    killQuietly(app);
    throw error;
  }
}

// The same, its sign-in going to `cloudBase`: returns on the sign-in page.
export async function launchForCloud(executable, server, home, cloudBase) {
  const launched = await launchWithLocalServer(executable, server, home);
  const { app, ws } = launched;
  try {
    await evaluate(ws, `localStorage.setItem('serverUrl', ${JSON.stringify(cloudBase)})`);
    // The mark tells the page before the reload from the one after it.
    await evaluate(ws, 'window.beforeReload = true; location.reload()');
    await waitFor('the sign-in page', () =>
      evaluate(ws, "!window.beforeReload && document.querySelector('input[name=login]') !== null"));
    return launched;
  } catch (error) {
    killQuietly(app);
    throw error;
  }
}

// Makes `user` ({name, email, password}) an account of the cloud server at `base`.
export async function register(base, user) {
  const answer = await fetch(`${base}/api/auth/register`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ ...user, website: '', lang: 'en' }),
  });
  check(answer.ok, `registering: ${answer.status} ${await answer.text()}`);
}

// Signs `user` in on the sign-in page; a new account passes through the welcome page, which is skipped.
export async function signIn(ws, user) {
  await typeInto(ws, 'input[name=login]', user.email);
  await typeInto(ws, 'input[name=password]', user.password);
  await click(ws, 'form button[type=submit]');
  // The welcome page comes in a chunk of its own: the shell may show its user while the address is
  // already the welcome page's and its code still on the way.
  await waitFor('the shell or the welcome page', async () =>
    (await present(ws, 'onboarding')) ||
    ((await present(ws, 'current-user')) && (await evaluate(ws, "location.pathname !== '/onboarding'"))), 90_000);
  if (await present(ws, 'onboarding')) await click(ws, '[data-testid=onboarding-skip]');
}
