// The help centre's media against a real cloud server started with --help-media: a section shows its
// picture only where one was taken for the language, the contents list the videos, and a video shared
// by link opens for someone signed out under its sharer's title.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test, type Page } from '@playwright/test';
import { signUpPastWelcome } from './http';
import { startCloudServer, type RunningServer } from './servers';

const sharer = { name: 'Vera Video', email: 'vera@example.org', password: 'dama-d1-h5-2026' };
// The smallest JPEG a browser draws: one white pixel.
const PIXEL = Buffer.from(
  '/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAP//////////////////////////////////////////////////////////////////////////////////////wgALCAABAAEBAREA/8QAFBABAAAAAAAAAAAAAAAAAAAAAP/aAAgBAQABPxA=',
  'base64',
);

let server: RunningServer;
let media = '';
let token = '';

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  media = mkdtempSync(join(tmpdir(), 'vesklar-help-media-'));
  mkdirSync(join(media, 'manual', 'en'), { recursive: true });
  mkdirSync(join(media, 'videos'), { recursive: true });
  // The help chapter's picture exists in English only; Catalan has none.
  writeFileSync(join(media, 'manual', 'en', 'start-help.jpg'), PIXEL);
  writeFileSync(join(media, 'manual', 'index.json'), JSON.stringify({ pictures: { en: ['start-help'] } }));
  writeFileSync(join(media, 'videos', 'first-steps.webm'), Buffer.from([0x1a, 0x45, 0xdf, 0xa3, 0, 0, 0, 0]));
  writeFileSync(
    join(media, 'videos', 'index.json'),
    JSON.stringify({
      videos: [
        {
          id: 'first-steps',
          titles: { en: 'First steps', ca: 'Primers passos' },
          languages: [],
          revision: 'r1',
          section: 'start#moving',
        },
      ],
    }),
  );
  server = await startCloudServer({ extraArgs: ['--help-media', media] });
  token = await signUpPastWelcome(server.baseUrl, sharer);
});
test.afterAll(async () => {
  await server?.stop();
  if (media) rmSync(media, { recursive: true, force: true });
});

const inLanguage = (page: Page, lang: string) =>
  page.addInitScript((l) => localStorage.setItem('i18nextLng', l), lang);

test('a section shows its picture where one was taken for the language', async ({ page }) => {
  await inLanguage(page, 'en');
  await page.goto(`${server.baseUrl}/help/manual/start#help`);
  const picture = page.getByTestId('help-picture-start-help');
  await expect(picture).toHaveAttribute('src', '/help/manual/en/start-help.jpg');
  await expect.poll(() => picture.evaluate((img) => (img as HTMLImageElement).naturalWidth)).toBe(1);
  // The video explains the section on moving about: it is shown there too.
  await expect(page.getByTestId('help-video-first-steps')).toHaveAttribute(
    'src',
    '/help/videos/first-steps.webm?v=r1',
  );

  const catalan = await (await page.context().browser()!.newContext()).newPage();
  await inLanguage(catalan, 'ca');
  await catalan.goto(`${server.baseUrl}/help/manual/start#help`);
  await expect(catalan.getByTestId('help-chapter-start')).toBeVisible();
  await expect(catalan.getByTestId('help-picture-start-help')).toHaveCount(0);
});

test('a video shared by link opens signed out under its sharer’s title', async ({ browser }) => {
  const page = await (await browser.newContext()).newPage();
  await inLanguage(page, 'en');
  await page.addInitScript((t) => localStorage.setItem('token', t), token);
  await page.goto(`${server.baseUrl}/help`);
  await expect(page.getByTestId('help-videos')).toContainText('First steps');
  await page.getByTestId('help-video-share-first-steps').click();
  const link = await page.getByTestId('help-video-link-first-steps').inputValue();
  expect(link).toMatch(/\/shared\/video\/[0-9a-f]{32}$/);

  const visitor = await (await browser.newContext()).newPage();
  await inLanguage(visitor, 'ca');
  await visitor.goto(link);
  await expect(visitor.getByTestId('shared-video').getByRole('heading', { level: 1 })).toHaveText(
    'First steps',
  );
  await expect(visitor.getByTestId('help-video-first-steps')).toHaveAttribute(
    'src',
    '/help/videos/first-steps.webm?v=r1',
  );
});
