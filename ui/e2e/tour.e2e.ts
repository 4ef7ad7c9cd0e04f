// The welcome tour from the help centre: it opens each step's screen and points at the real element,
// the keys drive it (mirrored in Arabic), a reload resumes it and, once closed, it stays closed.
import { expect, test, type Locator, type Page } from '@playwright/test';
import { signUpPastWelcome } from './http';
import { startCloudServer, type RunningServer } from './servers';

let server: RunningServer;
const tokens: string[] = [];

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  server = await startCloudServer();
  for (const who of [
    { name: 'Lia Soler', email: 'lia@example.org', password: 'caball-g1-f3-2026' },
    { name: 'Omar Haddad', email: 'omar@example.org', password: 'dama-d1-h5-2026' },
  ])
    tokens.push(await signUpPastWelcome(server.baseUrl, who));
});
test.afterAll(async () => {
  await server?.stop();
});

async function openAs(page: Page, token: string, lang: string) {
  await page.addInitScript(
    ({ t, l }) => {
      localStorage.setItem('token', t);
      localStorage.setItem('i18nextLng', l);
    },
    { t: token, l: lang },
  );
}

async function startFromHelp(page: Page) {
  await page.goto(`${server.baseUrl}/help`);
  await page.getByTestId('help-tour').click();
}

const box = async (l: Locator) => (await l.boundingBox())!;

test('the tour walks the main screens by keyboard and remembers where it was', async ({ page }) => {
  await openAs(page, tokens[0]!, 'en');
  await page.goto(`${server.baseUrl}/`);
  await expect(page.getByTestId('collections-home')).toBeVisible();
  // Signing in on a device does not start it by itself.
  await expect(page.getByTestId('tour')).toHaveCount(0);

  await startFromHelp(page);
  const tour = page.getByTestId('tour');
  await expect(tour).toHaveAttribute('data-step', 'collections');
  await expect(page).toHaveURL(`${server.baseUrl}/`);
  await expect(page.getByTestId('tour-count')).toHaveText('1 of 7');
  // The bubble sits just below the element it explains, from the same start edge.
  const button = await box(page.getByTestId('new-collection-button'));
  const bubble = await box(tour);
  expect(bubble.y).toBeGreaterThan(button.y + button.height);
  expect(bubble.y).toBeLessThan(button.y + button.height + 30);
  await expect(page.getByTestId('tour-next')).toBeFocused();

  await page.keyboard.press('ArrowRight');
  await expect(tour).toHaveAttribute('data-step', 'paste');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  // The next step lives on another screen: the tour opens it.
  await expect(tour).toHaveAttribute('data-step', 'training');
  await expect(page).toHaveURL(`${server.baseUrl}/training`);
  await page.keyboard.press('ArrowLeft');
  await expect(tour).toHaveAttribute('data-step', 'collectionsMenu');
  await expect(page).toHaveURL(`${server.baseUrl}/`);

  // A reload goes on where the user was.
  await page.reload();
  await expect(tour).toHaveAttribute('data-step', 'collectionsMenu');

  await page.getByTestId('tour-next').click();
  await page.getByTestId('tour-back').click();
  await expect(tour).toHaveAttribute('data-step', 'collectionsMenu');
  await page.keyboard.press('Escape');
  await expect(tour).toHaveCount(0);
  await page.reload();
  await expect(page.getByTestId('collections-home')).toBeVisible();
  await expect(tour).toHaveCount(0);

  // Taken again from Help, it runs to its end.
  await startFromHelp(page);
  for (let i = 1; i < 7; i++) await page.keyboard.press('ArrowRight');
  await expect(tour).toHaveAttribute('data-step', 'appMenu');
  await expect(page.getByTestId('tour-next')).toHaveText('Done');
  await page.getByTestId('tour-next').click();
  await expect(tour).toHaveCount(0);
});

test('in Arabic the tour reads right to left', async ({ page }) => {
  await openAs(page, tokens[1]!, 'ar');
  await startFromHelp(page);
  const tour = page.getByTestId('tour');
  await expect(tour).toHaveAttribute('data-step', 'collections');
  await expect(page.locator('html')).toHaveAttribute('dir', 'rtl');
  // The arrow pointing along the reading direction (left) goes on.
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  await expect(tour).toHaveAttribute('data-step', 'collectionsMenu');
  await page.keyboard.press('ArrowRight');
  await expect(tour).toHaveAttribute('data-step', 'paste');
  await page.keyboard.press('ArrowLeft');
  await expect(tour).toHaveAttribute('data-step', 'collectionsMenu');
  // The bubble lines up with the element's right edge, its start in this language.
  const menu = await box(page.getByTestId('nav-collections'));
  const bubble = await box(tour);
  expect(Math.abs(bubble.x + bubble.width - (menu.x + menu.width))).toBeLessThan(2);
  await page.keyboard.press('Escape');
  await expect(tour).toHaveCount(0);
});
