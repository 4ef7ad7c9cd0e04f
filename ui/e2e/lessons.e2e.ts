// A lesson in a plain browser against the cloud: its audio resumes where the user left it, the board
// shows the timeline's moment of that time, the place is saved when the audio stops and a new visit
// resumes there; the test link leads into the drill of the lesson's exercises. The editor draws on the
// board into the timeline; a link shows the lesson to someone signed out; a lesson given alone plays
// for a user without its collection.
import { expect, test, type Browser, type Page } from '@playwright/test';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { apiCall, signUpPastWelcome } from './http';
import { freePort, startServer, uiRoot, type RunningServer } from './servers';

const teacher = { name: 'Tina Teacher', email: 'tina@example.org', password: 'alfil-c4-f7-2026' };

let server: RunningServer;
let dir = '';
let token = '';
let lessonId = '';
let collectionId = '';
let secondGameId = '';
const fens: Record<string, string> = {};

// Forty seconds of silence as 8 kHz mono 8-bit WAV: a sound any browser decodes.
function silence(seconds: number): Blob {
  const samples = 8000 * seconds;
  const head = new DataView(new ArrayBuffer(44));
  const text = (at: number, s: string) => [...s].forEach((c, i) => head.setUint8(at + i, c.charCodeAt(0)));
  text(0, 'RIFF');
  head.setUint32(4, 36 + samples, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  head.setUint32(16, 16, true);
  head.setUint16(20, 1, true); // PCM
  head.setUint16(22, 1, true); // mono
  head.setUint32(24, 8000, true);
  head.setUint32(28, 8000, true);
  head.setUint16(32, 1, true);
  head.setUint16(34, 8, true);
  text(36, 'data');
  head.setUint32(40, samples, true);
  return new Blob([head.buffer, new Uint8Array(samples).fill(128)], { type: 'audio/wav' });
}

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  dir = mkdtempSync(join(tmpdir(), 'vesklar-lessons-'));
  server = await startServer([
    ...['--mode', 'cloud', '--data-dir', join(dir, 'pg'), '--pg-port', String(await freePort())],
    ...['--api-port', '0', '--outbox', join(dir, 'outbox'), '--serve-ui', resolve(uiRoot, 'dist')],
    ...['--email-verification', 'off'],
  ]);
  token = await signUpPastWelcome(server.baseUrl, teacher);
  const collection = await apiCall<{ id: string }>(server.baseUrl, '/collections', {
    method: 'POST',
    body: { name: 'Open games', uses: ['lesson', 'tactics'] },
    token,
  });
  collectionId = String(collection.id);
  const { gameId } = await apiCall<{ gameId: string }>(
    server.baseUrl,
    `/collections/${collectionId}/import-one`,
    {
      method: 'POST',
      body: { pgn: '[White "Teacher"]\n[Black "Class"]\n\n1. e4 e5 2. Nf3 Nc6 *' },
      token,
    },
  );
  const nodes = await apiCall<{ id: string; moveSan: string; fen: string }[]>(
    server.baseUrl,
    `/games/${gameId}/moves`,
    { token },
  );
  for (const n of nodes) fens[n.moveSan] = n.fen;
  ({ gameId: secondGameId } = await apiCall<{ gameId: string }>(
    server.baseUrl,
    `/collections/${collectionId}/import-one`,
    { method: 'POST', body: { pgn: '[White "Second"]\n[Black "Game"]\n\n1. d4 d5 *' }, token },
  ));
  const node = (san: string) => nodes.find((n) => n.moveSan === san)?.id;
  const form = new FormData();
  form.set('collectionId', collectionId);
  form.set('slug', 'open-games');
  form.set('title', 'Open games');
  form.set(
    'timeline',
    JSON.stringify([
      { atMs: 0, gameId, nodeId: null },
      { atMs: 10_000, gameId, nodeId: node('e5') },
      { atMs: 30_000, gameId, nodeId: node('Nc6'), arrows: [{ orig: 'f1', dest: 'b5', brush: 'green' }] },
    ]),
  );
  form.set('audio', silence(40), 'talk.wav');
  const res = await fetch(`${server.baseUrl}/api/lessons`, {
    method: 'POST',
    body: form,
    headers: { Authorization: `Bearer ${token}` },
  });
  expect(res.status).toBe(201);
  lessonId = String(((await res.json()) as { id: string }).id);
});
test.afterAll(async () => {
  await server?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

async function openLesson(browser: Browser): Promise<Page> {
  const page = await (await browser.newContext()).newPage();
  await page.addInitScript((t) => localStorage.setItem('token', t), token);
  await page.goto(`${server.baseUrl}/lessons/${lessonId}`);
  await expect(page.getByTestId('lesson-title')).toHaveText('Open games');
  return page;
}

const audioTime = (page: Page) =>
  page.getByTestId('lesson-audio').evaluate((a) => (a as HTMLAudioElement).currentTime);

test('a lesson resumes where it was left, its board at that moment', async ({ browser }) => {
  await apiCall(server.baseUrl, `/lessons/${lessonId}/progress`, {
    method: 'PUT',
    body: { position: 12_500 },
    token,
  });
  const page = await openLesson(browser);
  await expect.poll(() => audioTime(page)).toBeCloseTo(12.5, 1);
  await expect(page.getByTestId('lesson-board')).toHaveAttribute('data-fen', fens.e5 ?? '');

  // Stopped further on: the place is saved, and the next visit starts there with that moment's board.
  await page.getByTestId('lesson-audio').evaluate((a) => {
    const audio = a as HTMLAudioElement;
    audio.currentTime = 31;
    audio.dispatchEvent(new Event('pause'));
  });
  await expect
    .poll(
      async () =>
        (await apiCall<{ progress: { position: number } }>(server.baseUrl, `/lessons/${lessonId}`, { token }))
          .progress.position,
    )
    .toBe(31_000);
  await page.close();
  const again = await openLesson(browser);
  await expect.poll(() => audioTime(again)).toBeCloseTo(31, 1);
  await expect(again.getByTestId('lesson-board')).toHaveAttribute('data-fen', fens.Nc6 ?? '');
});

test("the test link leads into the drill of the lesson's exercises", async ({ browser }) => {
  const page = await openLesson(browser);
  await expect(page.getByTestId('lesson-test')).toHaveAttribute(
    'href',
    `/training/tactics/${collectionId}?test=1&from=next`,
  );
  await page.getByTestId('lesson-test').click();
  await expect(page).toHaveURL(new RegExp(`/training/tactics/${collectionId}\\?test=1&from=next$`));
});

test("the collection's page leads to its lessons", async ({ browser }) => {
  const page = await (await browser.newContext()).newPage();
  await page.addInitScript((t) => localStorage.setItem('token', t), token);
  await page.goto(`${server.baseUrl}/collections/${collectionId}`);
  await page.getByTestId('collection-lessons').click();
  await expect(page.getByTestId('lesson-open-games')).toContainText('Open games');
  await expect(page.getByTestId('lesson-new')).toBeVisible();
});

const seek = (page: Page, seconds: number) =>
  page.getByTestId('lesson-audio').evaluate((a, s) => {
    const audio = a as HTMLAudioElement;
    audio.currentTime = s;
    audio.dispatchEvent(new Event('seeked'));
  }, seconds);

test('the editor draws an arrow on the board into the timeline', async ({ browser }) => {
  const page = await openLesson(browser);
  await expect(page.getByTestId('lesson-audio')).toBeVisible();
  await seek(page, 15);
  await page.getByTestId('lesson-record').check();
  await page.getByTestId('lesson-brush-red').check();
  // A drag with the right button from e2 to e4 draws the arrow.
  const board = page.getByTestId('lesson-board').locator('cg-board');
  const box = (await board.boundingBox())!;
  const at = (file: number, rank: number) => ({
    x: box.x + (file + 0.5) * (box.width / 8),
    y: box.y + (8 - rank + 0.5) * (box.height / 8),
  });
  const from = at(4, 2);
  const to = at(4, 4);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down({ button: 'right' });
  await page.mouse.move(to.x, to.y, { steps: 5 });
  await page.mouse.up({ button: 'right' });
  await page.getByTestId('lesson-save-timeline').click();
  await expect
    .poll(async () => {
      const saved = await apiCall<{ timeline: { atMs: number; arrows: unknown[] }[] }>(
        server.baseUrl,
        `/lessons/${lessonId}`,
        { token },
      );
      return saved.timeline.find((e) => e.atMs === 15_000)?.arrows;
    })
    .toEqual([{ orig: 'e2', dest: 'e4', brush: 'red' }]);
  await page.close();
});

test('a link shows the lesson to someone signed out, following the audio', async ({ browser }) => {
  const page = await openLesson(browser);
  await page.getByTestId('lesson-link-make').click();
  const link = await page.getByTestId('lesson-link').inputValue();
  expect(link).toMatch(/\/shared\/lesson\/[0-9a-f]{32}$/);
  await page.close();

  const visitor = await (await browser.newContext()).newPage();
  await visitor.goto(link);
  await expect(visitor.getByTestId('lesson-title')).toHaveText('Open games');
  await expect(visitor.getByTestId('lesson-audio')).toBeVisible();
  await seek(visitor, 31);
  await expect(visitor.getByTestId('lesson-board')).toHaveAttribute('data-fen', fens.Nc6 ?? '');
  await expect(visitor.getByTestId('lesson-moves')).toContainText('e5');
  await expect(visitor.getByTestId('lesson-editor')).toHaveCount(0);
});

test('a lesson given alone plays for a user without its collection', async ({ browser }) => {
  const student = { name: 'Sergi Student', email: 'sergi@example.org', password: 'torre-h1-h8-2026' };
  const studentToken = await signUpPastWelcome(server.baseUrl, student);
  const teacherPage = await openLesson(browser);
  await teacherPage.getByTestId('lesson-access-user').fill(student.email);
  await teacherPage.getByTestId('lesson-access-give').click();
  await expect(teacherPage.getByTestId('lesson-access').getByRole('listitem')).toHaveCount(1);
  await teacherPage.close();

  const page = await (await browser.newContext()).newPage();
  await page.addInitScript((t) => localStorage.setItem('token', t), studentToken);
  // Found among the lessons given to them, with who gave it.
  await page.goto(`${server.baseUrl}/lessons`);
  const given = page.getByTestId('lessons-given');
  await expect(given.getByRole('listitem')).toHaveCount(1);
  await expect(given.getByRole('listitem')).toContainText('Open games');
  await given.getByRole('link', { name: 'Open games' }).click();
  await expect(page).toHaveURL(new RegExp(`/lessons/${lessonId}$`));
  await expect(page.getByTestId('lesson-title')).toHaveText('Open games');
  await seek(page, 12);
  await expect(page.getByTestId('lesson-board')).toHaveAttribute('data-fen', fens.e5 ?? '');
  await expect(page.getByTestId('lesson-editor')).toHaveCount(0);
  await expect(page.getByTestId('lesson-sharing')).toHaveCount(0);
});

test('the editor puts another game of the collection on the board from a moment on', async ({ browser }) => {
  const page = await openLesson(browser);
  await expect(page.getByTestId('lesson-audio')).toBeVisible();
  await seek(page, 35);
  await page.getByTestId('lesson-record').check();
  const picker = page.getByTestId('lesson-game-picker');
  await expect(picker.locator('option')).toHaveCount(3);
  await picker.selectOption(String(secondGameId));
  await page.getByTestId('lesson-save-timeline').click();
  await expect
    .poll(async () => {
      const saved = await apiCall<{ timeline: { atMs: number; gameId: string; nodeId: string | null }[] }>(
        server.baseUrl,
        `/lessons/${lessonId}`,
        { token },
      );
      return saved.timeline.find((e) => e.atMs === 35_000);
    })
    .toMatchObject({ gameId: String(secondGameId), nodeId: null });
  await expect(page.getByTestId('lesson-moves')).toContainText('d5');
  await page.close();
});
