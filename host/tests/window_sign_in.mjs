// An account made at a cloud server signs in inside the real window: the host's own local server
// passes the sign-in on to that cloud, the shell shows the user, and signing out brings the sign-in
// page back. At quit the local server stops before the application ends.
// Usage (under xvfb-run): node --experimental-websocket window_sign_in.mjs <vesklar> <vesklar-server>
import { spawn } from 'node:child_process';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import {
  check, devtools, equal, evaluate, freePort, hostEnvironment, killQuietly, launch, localBackendLog,
  localBackendReady, pageTarget, quitStoppingLocalBackend, removeQuietly, tempHome, waitFor,
} from './harness.mjs';

const executable = resolve(process.argv[2]);
const server = resolve(process.argv[3]);
const home = tempHome('vesklar-sign-in-');
const [devtoolsPort, apiPort, pgPort, cloudPgPort] = [
  await freePort(), await freePort(), await freePort(), await freePort(),
];
const user = { name: 'Clara Puig', email: 'clara@example.org', password: 'cavall-g1-f3-2026' };

// A cloud-mode server with its own cluster, on a free port: a fixed one may be taken by `make run`.
const cloud = spawn(
  server,
  ['--mode', 'cloud', '--data-dir', join(home, 'cloud-pg'), '--pg-port', String(cloudPgPort),
    '--api-port', '0', '--outbox', join(home, 'outbox'), '--email-verification', 'off'],
  { stdio: ['pipe', 'pipe', 'inherit'] },
);
const cloudEnded = new Promise((done) => cloud.on('exit', (code, signal) => done({ code, signal })));
let cloudPort = null;
createInterface({ input: cloud.stdout }).on('line', (line) => {
  cloudPort ??= /^VESKLAR_READY (\d+)$/.exec(line)?.[1] ?? null;
});
let app = null;

const present = (ws, testId) => evaluate(ws, `document.querySelector('[data-testid=${testId}]') !== null`);
const click = (ws, selector) =>
  evaluate(ws, `(() => { const e = document.querySelector(${JSON.stringify(selector)}); e.click(); return true; })()`);

// Typed as keyboard text into the focused field, so React sees the change as it would a person's.
async function type(ws, selector, text) {
  await evaluate(ws, `document.querySelector(${JSON.stringify(selector)}).focus()`);
  await devtools(ws, 'Input.insertText', { text });
  equal(await evaluate(ws, `document.querySelector(${JSON.stringify(selector)}).value`), text, selector);
}

try {
  await waitFor('the cloud server', () => {
    check(cloud.exitCode === null, `the cloud server exited with ${cloud.exitCode}`);
    return cloudPort;
  }, 120_000);
  const cloudBase = `http://127.0.0.1:${cloudPort}`;
  const registered = await fetch(`${cloudBase}/api/auth/register`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ ...user, website: '', lang: 'en' }),
  });
  check(registered.ok, `registering: ${registered.status} ${await registered.text()}`);

  const env = hostEnvironment(home, devtoolsPort, {
    VESKLAR_SIDECAR: server,
    VESKLAR_LOCAL_API_PORT: String(apiPort),
    VESKLAR_LOCAL_PG_PORT: String(pgPort),
  });
  app = launch(executable, [], env, home);
  const log = localBackendLog(home);
  const page = await pageTarget(devtoolsPort, (t) => t.type === 'page' && t.url.startsWith('vesklar://app/'));
  const ws = page.webSocketDebuggerUrl;
  await waitFor('the bridge', () => evaluate(ws, 'typeof window.__VESKLAR__ === "object"'));
  await localBackendReady(ws, log);

  // The server address the connection settings keep: the local server signs in at this cloud.
  await evaluate(ws, `localStorage.setItem('serverUrl', ${JSON.stringify(cloudBase)})`);
  // The mark tells the page before the reload from the one after it.
  await evaluate(ws, 'window.beforeReload = true; location.reload()');
  await waitFor('the sign-in page', () =>
    evaluate(ws, "!window.beforeReload && document.querySelector('input[name=login]') !== null"));
  check(!(await present(ws, 'current-user')), 'nobody is signed in yet');

  await type(ws, 'input[name=login]', user.email);
  await type(ws, 'input[name=password]', user.password);
  await click(ws, 'form button[type=submit]');
  // A new account passes through the welcome page, which offers to skip it.
  await waitFor('the shell or the welcome page', async () =>
    (await present(ws, 'current-user')) || (await present(ws, 'onboarding')), 90_000);
  if (await present(ws, 'onboarding')) await click(ws, '[data-testid=onboarding] button');
  await waitFor(`"${user.name}" in the shell`, () =>
    evaluate(ws, `document.querySelector('[data-testid=current-user]')?.textContent === ${JSON.stringify(user.name)}`));
  const localBase = `http://127.0.0.1:${apiPort}`;
  equal(await evaluate(ws, "localStorage.getItem('localApiBase')"), localBase, 'the session is on the local server');

  // The menu closes whenever the route changes, and the welcome page may still be navigating home
  // when the shell first shows: open it again until the entry is there, as a person would.
  await waitFor('the sign-out entry', async () => {
    if (await present(ws, 'logout')) return true;
    await evaluate(ws, `(() => {
      const b = document.querySelector('[data-testid=nav-app]');
      if (b && b.getAttribute('aria-expanded') !== 'true') b.click();
      return true;
    })()`);
    return false;
  });
  await click(ws, '[data-testid=logout]');
  await waitFor('the sign-in page again', () =>
    evaluate(ws, "document.querySelector('input[name=login]') !== null"));
  check(!(await present(ws, 'current-user')), 'nobody is signed in after signing out');

  await quitStoppingLocalBackend(ws, app, log, localBase);
  console.log(`window sign-in: ${user.name} signed in through the local server at ${cloudBase} and out again`);
} finally {
  if (app) killQuietly(app);
  if (cloud.exitCode === null && cloud.signalCode === null) {
    cloud.stdin.write('shutdown\n');
    const kill = setTimeout(() => killQuietly(cloud), 20_000);
    await cloudEnded;
    clearTimeout(kill);
  }
  removeQuietly(home);
}
