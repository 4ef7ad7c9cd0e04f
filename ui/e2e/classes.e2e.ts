// A live class in two browsers against a real cloud server: the coach opens it beside the analysis
// board, a guest follows the link without an account and is counted, a new position on the coach's
// board reaches the guest's, and stopping without saving ends the class on the guest's page.
import { expect, test, type Page } from '@playwright/test';
import { apiCall, signUpPastWelcome } from './http';
import { startCloudServer, type RunningServer } from './servers';

const coach = { name: 'Clara Class', email: 'clara.class@example.org', password: 'torre-a1-a8-2026' };
const AFTER_E4 = 'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1';

let server: RunningServer;
let token = '';

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  server = await startCloudServer();
  token = await signUpPastWelcome(server.baseUrl, coach);
  await apiCall(server.baseUrl, '/auth/preferences', {
    method: 'PATCH',
    body: { isCoach: true, language: 'en' },
    token,
  });
});
test.afterAll(async () => {
  await server?.stop();
});

const boardFen = async (page: Page) =>
  ((await page.getByTestId('class-board').getAttribute('data-fen')) ?? '').split(' ').slice(0, 4).join(' ');

test('a guest follows the coach’s board by link until the class stops', async ({ browser }) => {
  test.setTimeout(120_000);
  const c = await (await browser.newContext()).newPage();
  await c.addInitScript((t) => localStorage.setItem('token', t), token);
  await c.goto(`${server.baseUrl}/tables`);
  await expect(c.getByTestId('tables-page')).toBeVisible();
  await c.getByTestId('more-actions').click();
  await c.getByTestId('tables-live-class').click();
  const link = c.getByTestId('class-link');
  await expect(link).toHaveValue(/\/class\/[A-Z0-9-]+$/);
  const address = await link.inputValue();
  expect(address.startsWith(server.baseUrl)).toBe(true);

  const guest = await (await browser.newContext()).newPage();
  await guest.goto(address);
  await expect(guest.getByTestId('class-page')).toBeVisible();
  await expect.poll(() => boardFen(guest)).toBe('rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -');
  await expect(c.getByTestId('class-viewers')).toContainText('1');

  // The coach sets up another position (the board reopens with the class): the guest's board follows.
  await c.goto(`${server.baseUrl}/tables?fen=${encodeURIComponent(AFTER_E4)}`);
  await expect(c.getByTestId('tables-page')).toBeVisible();
  await expect
    .poll(() => boardFen(guest), { timeout: 15_000 })
    .toBe(AFTER_E4.split(' ').slice(0, 4).join(' '));

  await c.getByTestId('class-stop').click();
  await c.getByTestId('class-stop-unsaved').click();
  await expect(guest.getByTestId('class-ended')).toBeVisible({ timeout: 15_000 });
});
