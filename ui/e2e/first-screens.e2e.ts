// What a new user meets in the first minutes: the sign-up form, the top menus, the first-run home
// with its sample collection, and an accessibility scan of the main screens.
import AxeBuilder from '@axe-core/playwright';
import { expect, test, type Page } from '@playwright/test';
import { startCloudServer, type RunningServer } from './servers';

let cloud: RunningServer;

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  cloud = await startCloudServer();
});
test.afterAll(async () => {
  await cloud?.stop();
});

const carla = { name: 'Carla Puig', email: 'carla@example.org', password: 'cavall-f3-g5-1886' };

async function seriousFindings(page: Page): Promise<string[]> {
  const { violations } = await new AxeBuilder({ page }).analyze();
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

test('sign-up names every wrong field at once and links the privacy policy', async ({ page }) => {
  await page.goto(`${cloud.baseUrl}/register`);
  await page.locator('input[name=name]').fill('C');
  await page.locator('input[name=email]').fill('carla@example');
  await page.locator('input[name=password]').fill('short');
  await page.locator('form button[type=submit]').click();
  for (const field of ['name', 'email', 'password', 'general'])
    await expect(page.getByTestId(`error-${field}`)).toBeVisible();
  await expect(page.getByTestId('error-email')).toContainText('name@example.com');

  const policy = page.getByTestId('privacy-link');
  await expect(policy).toHaveAttribute('href', '/privacy');
  const [policyPage] = await Promise.all([page.context().waitForEvent('page'), policy.click()]);
  await expect(policyPage.getByRole('heading', { name: 'Privacy policy' })).toBeVisible();
  await policyPage.close();

  await page.locator('input[name=name]').fill(carla.name);
  await page.locator('input[name=email]').fill(carla.email);
  await page.locator('input[name=password]').fill(carla.password);
  await page.locator('input[name=accept]').check();
  await page.locator('form button[type=submit]').click();
  await expect(page.getByTestId('onboarding')).toBeVisible({ timeout: 20_000 });
  await page.getByTestId('onboarding-skip').click();
  await expect(page.getByTestId('collections-home')).toBeVisible();
});

async function signIn(page: Page) {
  await page.goto(`${cloud.baseUrl}/login`);
  await page.locator('input[name=login]').fill(carla.email);
  await page.locator('input[name=password]').fill(carla.password);
  await page.locator('form button[type=submit]').click();
  await expect(page.getByTestId('onboarding').or(page.getByTestId('collections-home'))).toBeVisible({
    timeout: 20_000,
  });
  if (await page.getByTestId('onboarding').isVisible()) await page.getByTestId('onboarding-skip').click();
  await expect(page.getByTestId('collections-home')).toBeVisible();
}

test('a top menu closes on Escape, a press elsewhere and the focus leaving it', async ({ page }) => {
  await signIn(page);
  const section = page.getByTestId('nav-collections');
  const closers: [string, () => Promise<void>][] = [
    ['Escape', () => page.keyboard.press('Escape')],
    // The open menu may cover the heading: a press on the page's far corner is elsewhere for sure.
    [
      'a press elsewhere',
      () => page.mouse.click(page.viewportSize()!.width - 5, page.viewportSize()!.height - 5),
    ],
    ['the focus leaving', () => page.getByTestId('collections-search').focus()],
  ];
  for (const [how, close] of closers) {
    await section.click();
    await expect(section, how).toHaveAttribute('aria-expanded', 'true');
    await close();
    await expect(section, how).toHaveAttribute('aria-expanded', 'false');
  }
});

test('the first-run home offers the sample collection, which opens imported', async ({ page }) => {
  await signIn(page);
  const firstRun = page.getByTestId('first-run');
  await expect(firstRun).toBeVisible();
  await expect(page.getByText('No collections match.')).toHaveCount(0);
  expect(await seriousFindings(page)).toEqual([]);

  await page.getByTestId('open-sample').click();
  await expect(page).toHaveURL(/\/collections\/\d+$/);
  await expect(page.getByTestId('import-progress')).toBeVisible();
  await expect(page.getByTestId('import-progress')).toContainText('20');
  await page.getByTestId('import-progress').getByRole('button', { name: 'Close' }).click();
  await expect(page.getByTestId('games-total')).toHaveText('20 games');
  await expect(page.getByTestId('game-row')).toHaveCount(20);
  expect(await seriousFindings(page)).toEqual([]);

  // The players alternate in the match's order; a name column sorts A to Z on its first click, the
  // moves column largest first, and the header says which and how.
  const column = (name: string) => page.locator(`th[data-column=${name}]`);
  const cells = (name: string) => page.locator(`tbody td[data-column=${name}]`).allInnerTexts();
  const before = await cells('white');
  expect(new Set(before.slice(0, 2)).size).toBe(2);
  await expect(column('white')).not.toHaveAttribute('aria-sort');
  // Before any click the header shows the order the list came in: newest first.
  await expect(column('date')).toHaveAttribute('aria-sort', 'descending');
  await page.getByTestId('sort-white').click();
  await expect(column('white')).toHaveAttribute('aria-sort', 'ascending');
  await expect.poll(() => cells('white')).toEqual([...before].sort());
  await page.getByTestId('sort-moves').click();
  await expect(column('moves')).toHaveAttribute('aria-sort', 'descending');
  await expect(column('white')).not.toHaveAttribute('aria-sort');
  await expect
    .poll(async () => {
      const moves = (await cells('moves')).map(Number);
      return moves.every((m, i) => i === 0 || moves[i - 1]! >= m) && new Set(moves).size > 1;
    })
    .toBe(true);
  await expect(page.getByTestId('deleted-filter').locator('option:checked')).toHaveText('Hide deleted games');

  await page.goto(`${cloud.baseUrl}/`);
  const card = page.getByTestId('collection-item');
  await expect(card).toHaveCount(1);
  await expect(card).toContainText('World Championship 1886');
  await expect(card).toContainText('Created');
  await expect(card.getByTestId('collection-changed')).toContainText('Last change');
  await expect(firstRun).toHaveCount(0);

  await card.getByRole('link').click();
  await page.getByTestId('game-row').first().dblclick();
  await expect(page).toHaveURL(/\/games\/\d+/);
  await expect(page.locator('cg-board')).toBeVisible();
  expect(await seriousFindings(page)).toEqual([]);

  await page.goto(`${cloud.baseUrl}/settings`);
  await expect(page.getByRole('heading', { level: 1 })).toBeVisible();
  expect(await seriousFindings(page)).toEqual([]);
});
