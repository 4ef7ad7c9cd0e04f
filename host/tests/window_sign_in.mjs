// An account made at a cloud server signs in inside the real window: the host's own local server
// passes the sign-in on to that cloud, the shell shows the user, and signing out brings the sign-in
// page back. At quit the local server stops before the application ends.
// Usage (under xvfb-run): node --experimental-websocket window_sign_in.mjs <vesklar> <vesklar-server>
import { resolve } from 'node:path';
import {
  check, click, equal, evaluate, killQuietly, launchForCloud, present, quitStoppingLocalBackend, register,
  removeQuietly, signIn, startCloudServer, tempHome, waitFor,
} from './harness.mjs';

const executable = resolve(process.argv[2]);
const server = resolve(process.argv[3]);
const home = tempHome('vesklar-sign-in-');
const user = { name: 'Clara Puig', email: 'clara@example.org', password: 'cavall-g1-f3-2026' };

let cloud = null;
let app = null;

try {
  cloud = await startCloudServer(server, home);
  await register(cloud.base, user);

  // The server address the connection settings keep: the local server signs in at this cloud.
  let ws, log, localBase;
  ({ app, ws, log, localBase } = await launchForCloud(executable, server, home, cloud.base));
  check(!(await present(ws, 'current-user')), 'nobody is signed in yet');

  await signIn(ws, user);
  await waitFor(`"${user.name}" in the shell`, () =>
    evaluate(ws, `document.querySelector('[data-testid=current-user]')?.textContent === ${JSON.stringify(user.name)}`));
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
  console.log(`window sign-in: ${user.name} signed in through the local server at ${cloud.base} and out again`);
} finally {
  if (app) killQuietly(app);
  await cloud?.stop();
  removeQuietly(home);
}
