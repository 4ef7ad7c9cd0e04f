// The welcome assistant of a new account: role, language and board with the board redrawn at once,
// the FIDE ID read from a stand-in for the FIDE ratings site ("This is me"), online account names and
// goals; finishing leaves the answers in the preferences the window holds and starts the welcome
// tour. Skip works from any step.
import { expect, test, type Page } from '@playwright/test';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { apiCall } from './http';
import { startCloudServer, type RunningServer } from './servers';

// The parts of a FIDE profile page the server reads.
const PROFILE = `<!DOCTYPE html><html><body>
<div class="row"><div class="col-lg-8 profile-top-title">García, Núria</div></div>
<div class="profile-top-rating-data profile-top-rating-data_gray">
  <span class="profile-top-rating-dataDesc">std</span> 2431 </div>
<div class="profile-top-rating-data profile-top-rating-data_red">
  <span class="profile-top-rating-dataDesc">rapid</span> Not rated </div>
<div class="profile-top-rating-data profile-top-rating-data_blue">
  <span class="profile-top-rating-dataDesc">blitz</span> 2388 </div>
<div class="profile-top-info__block__row">
  <div class="profile-top-info__block__row__header">Federation:</div>
  <div class="profile-top-info__block__row__data">Spain</div></div>
<div class="profile-top-info__block__row">
  <div class="profile-top-info__block__row__header">FIDE title:</div>
  <div class="profile-top-info__block__row__data">IM</div></div>
</body></html>`;

let fide: Server;
let server: RunningServer;
const asked: string[] = [];

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  fide = createServer((req, res) => {
    asked.push(req.url ?? '');
    if (req.url === '/profile/2200001')
      return res.writeHead(200, { 'Content-Type': 'text/html' }).end(PROFILE);
    res.writeHead(404, { 'Content-Type': 'text/html' }).end('<html>Not found</html>');
  });
  await new Promise<void>((done) => fide.listen(0, '127.0.0.1', done));
  const fideUrl = `http://127.0.0.1:${(fide.address() as AddressInfo).port}`;
  server = await startCloudServer({ extraArgs: ['--fide-url', fideUrl] });
});
test.afterAll(async () => {
  await server?.stop();
  await new Promise((done) => fide?.close(done));
});

async function signUp(page: Page, who: { name: string; email: string; password: string }) {
  await page.goto(`${server.baseUrl}/register`);
  await page.locator('input[name=name]').fill(who.name);
  await page.locator('input[name=email]').fill(who.email);
  await page.locator('input[name=password]').fill(who.password);
  await page.locator('input[name=accept]').check();
  await page.locator('form button[type=submit]').click();
  await expect(page.getByTestId('onboarding')).toBeVisible({ timeout: 20_000 });
}

const storedPrefs = (page: Page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem('ee_prefs') ?? '{}') as Record<string, unknown>);

test('a new user answers the assistant and finds the answers in the settings', async ({ page }) => {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  const nuria = { name: 'Núria García', email: 'nuria@example.org', password: 'alfil-c4-f7-1858' };
  await signUp(page, nuria);
  const assistant = page.getByTestId('onboarding');
  const next = page.getByTestId('onboarding-next');

  await page.getByTestId('onboarding-role-coach').click();
  await next.click();

  // The board follows the choices at once; the language switches the assistant itself.
  await expect(assistant).toHaveAttribute('data-step', 'look');
  const board = page.getByTestId('onboarding-board').locator('.vk-board');
  await page.getByTestId('onboarding-boardTheme').selectOption('green');
  await expect(board).toHaveCSS('--vk-dark', '#538d53');
  await page.getByTestId('onboarding-pieceSet').selectOption('merida');
  await expect(board).toHaveClass(/vk-pieces-merida/);
  await page.getByTestId('onboarding-language').selectOption('es');
  await expect(assistant.getByRole('heading', { level: 1 })).toHaveText('Bienvenido a Vesklar');
  await next.click();

  // A FIDE ID that the list does not know says so; a known one shows the player to confirm.
  await page.getByTestId('onboarding-fide-id').fill('404');
  await page.getByTestId('onboarding-fide-look-up').click();
  await expect(assistant.locator('.vk-error')).toHaveText(
    'No hay ningún jugador FIDE con este identificador.',
  );
  await page.getByTestId('onboarding-fide-id').fill('12ab');
  await page.getByTestId('onboarding-fide-look-up').click();
  await expect(assistant.locator('.vk-error')).toHaveText(
    'Un identificador FIDE es un número de hasta 10 cifras.',
  );
  await page.getByTestId('onboarding-fide-id').fill('2200001');
  await page.getByTestId('onboarding-fide-look-up').click();
  const player = page.getByTestId('onboarding-fide-player');
  await expect(player).toContainText('IM García, Núria');
  await expect(player).toContainText('Estándar 2431 · Rápidas sin Elo · Blitz 2388');
  await page.getByTestId('onboarding-fide-me').click();
  await expect(page.getByTestId('onboarding-fide-confirmed')).toBeVisible();
  expect(asked).toEqual(['/profile/404', '/profile/2200001']);
  await next.click();

  await page.getByTestId('onboarding-lichess').fill('nuria_g, nuria_blitz');
  await page.getByTestId('onboarding-chesscom').fill('NuriaG');
  await next.click();
  await page.getByTestId('onboarding-goal-endgames').click();
  await page.getByTestId('onboarding-finish').click();
  await expect(page.getByTestId('collections-home')).toBeVisible();
  // The welcome tour follows, in the language chosen.
  await expect(page.getByTestId('tour')).toHaveAttribute('data-step', 'collections');
  await expect(page.getByTestId('tour-next')).toHaveText('Siguiente');

  // The window read the record again: the answers the server set are there without a reload.
  await expect
    .poll(async () => {
      const p = await storedPrefs(page);
      return [p.myPlayerNames, p.lichessUsernames, p.chesscomUsernames, p.userProfile, p.isCoach];
    })
    .toEqual([['García, Núria'], ['nuria_g', 'nuria_blitz'], ['NuriaG'], 'coach', true]);
  const prefs = await storedPrefs(page);
  expect([prefs.language, prefs.boardTheme, prefs.pieceSet]).toEqual(['es', 'green', 'merida']);

  const token = await page.evaluate(() => localStorage.getItem('token') ?? '');
  const me = await apiCall<{ onboardingPending: boolean; fideId?: string }>(server.baseUrl, '/auth/me', {
    token,
  });
  expect(me).toMatchObject({ onboardingPending: false, fideId: '2200001' });
  const answers = await apiCall<{ answers: Record<string, unknown> }>(server.baseUrl, '/onboarding', {
    token,
  });
  expect(answers.answers.goals).toEqual(['endgames']);

  // Done once: a reload goes to the home screen.
  await page.keyboard.press('Escape');
  await page.reload();
  await expect(page.getByTestId('collections-home')).toBeVisible();
  expect(errors).toEqual([]);
});

test('skipping from a later step stores nothing but leaves the assistant for good', async ({ page }) => {
  const pol = { name: 'Pol Ferrer', email: 'pol@example.org', password: 'torre-h1-h8-1851' };
  await signUp(page, pol);
  await page.getByTestId('onboarding-role-student').click();
  await page.getByTestId('onboarding-next').click();
  await page.getByTestId('onboarding-next').click();
  await expect(page.getByTestId('onboarding')).toHaveAttribute('data-step', 'fide');
  await page.getByTestId('onboarding-back').click();
  await expect(page.getByTestId('onboarding')).toHaveAttribute('data-step', 'look');
  await page.getByTestId('onboarding-skip').click();
  await expect(page.getByTestId('collections-home')).toBeVisible();
  await expect(page.getByTestId('tour')).toHaveCount(0);

  const token = await page.evaluate(() => localStorage.getItem('token') ?? '');
  const state = await apiCall<{ pending: boolean; answers: unknown }>(server.baseUrl, '/onboarding', {
    token,
  });
  expect(state).toEqual({ pending: false, answers: null });
  const stored = await apiCall<Record<string, unknown>>(server.baseUrl, '/auth/preferences', { token });
  expect(stored.userProfile ?? '').toBe('');
  await page.goto(`${server.baseUrl}/training`);
  await expect(page).toHaveURL(/\/training$/);
});
