// The help centre's media, made by scripted journeys against a real cloud server: a JPEG of each
// screen a manual section explains, named `{chapter}-{section}`, in Catalan (shown by every language
// without pictures of its own), Spanish and English; and WebM videos of short tours, from the page's
// screencast frames through ffmpeg. scripts/help-media runs this with the folder to fill.
import { createHash } from 'node:crypto';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { expect, test, type Page } from '@playwright/test';
import { apiCall, signUpPastWelcome } from '../http';
import { startCloudServer, uiRoot, type RunningServer } from '../servers';

const out = process.env.VESKLAR_HELP_MEDIA_OUT ?? '';
const withVideos = process.env.VESKLAR_HELP_MEDIA_VIDEOS === '1';
const LANGUAGES = ['ca', 'es', 'en'] as const;
type Language = (typeof LANGUAGES)[number];
// Catalan pictures and videos are the common ones; Spanish and English have their own.
const folderOf = (lang: Language) => (lang === 'ca' ? '' : `${lang}/`);

interface World {
  collectionId: string;
  gameId: string;
}

// Each picture: the manual's section and the screen it shows.
const PICTURES: readonly [name: string, route: (w: World) => string][] = [
  ['collections-home', () => '/'],
  ['collections-gameList', (w) => `/collections/${w.collectionId}`],
  ['game-moves', (w) => `/games/${w.gameId}`],
  ['game-board', () => '/tables'],
  ['training-plan', () => '/training'],
  ['training-play', () => '/play'],
  ['account-settings', () => '/settings'],
  ['start-help', () => '/help'],
  ['shortcuts-keys', () => '/help/manual/shortcuts'],
];

interface VideoScript {
  id: string;
  section: string;
  titles: Record<string, string>;
  run: (page: Page, w: World) => Promise<void>;
}

const pause = (page: Page, ms = 1200) => page.waitForTimeout(ms);

const VIDEOS: readonly VideoScript[] = [
  {
    id: 'first-steps',
    section: 'start#moving',
    titles: {
      ca: 'Primers passos: d’una col·lecció a una partida',
      es: 'Primeros pasos: de una colección a una partida',
      en: 'First steps: from a collection to a game',
      ru: 'Первые шаги: от коллекции к партии',
      eu: 'Lehen urratsak: bilduma batetik partida batera',
      pt: 'Primeiros passos: de uma coleção a uma partida',
      zh: '入门：从收藏到棋局',
      ar: 'الخطوات الأولى: من مجموعة إلى مباراة',
    },
    run: async (page, w) => {
      await page.goto('/');
      await pause(page);
      await page.goto(`/collections/${w.collectionId}`);
      await pause(page);
      await page.goto(`/games/${w.gameId}`);
      await pause(page);
      for (let i = 0; i < 6; i++) {
        await page.keyboard.press('ArrowRight');
        await pause(page, 600);
      }
    },
  },
];

let server: RunningServer;
let world: World;
let token = '';

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  expect(out, 'VESKLAR_HELP_MEDIA_OUT names the folder to fill').not.toBe('');
  server = await startCloudServer();
  token = await signUpPastWelcome(server.baseUrl, {
    name: 'Marta Manual',
    email: 'marta@example.org',
    password: 'alfil-c4-manual-2026',
  });
  const api = <T>(path: string, body?: unknown) =>
    apiCall<T>(server.baseUrl, path, { method: body === undefined ? 'GET' : 'POST', body, token });
  const { id } = await api<{ id: string }>('/collections', { name: 'Ruy Lopez' });
  const pgn = readFileSync(resolve(uiRoot, 'e2e/fixtures/game-page.pgn'), 'utf8');
  const { gameId } = await api<{ gameId: string }>(`/collections/${id}/import-one`, { pgn });
  world = { collectionId: String(id), gameId: String(gameId) };
});
test.afterAll(async () => {
  await server?.stop();
});

async function openAs(page: Page, lang: Language) {
  await page.addInitScript(
    ([l, t]) => {
      localStorage.setItem('i18nextLng', l);
      localStorage.setItem('token', t);
    },
    [lang, token] as const,
  );
}

test('pictures of the screens the manual explains', async ({ browser }) => {
  const taken: Record<string, string[]> = {};
  for (const lang of LANGUAGES) {
    const page = await (await browser.newContext({ baseURL: server.baseUrl })).newPage();
    await openAs(page, lang);
    const folder = join(out, 'manual', folderOf(lang));
    mkdirSync(folder, { recursive: true });
    for (const [name, route] of PICTURES) {
      await page.goto(route(world));
      await page.waitForLoadState('networkidle');
      await expect(page.locator('.vk-spinner')).toHaveCount(0);
      await page.screenshot({ path: join(folder, `${name}.jpg`), type: 'jpeg', quality: 82 });
      (taken[lang] ??= []).push(name);
    }
    await page.context().close();
  }
  writeFileSync(join(out, 'manual', 'index.json'), `${JSON.stringify({ pictures: taken }, null, 2)}\n`);
});

// The screencast's frames laid on a steady 10 frames a second, each held until the next came.
function steadyFrames(frames: { data: Buffer; at: number }[], dir: string): number {
  const step = 0.1;
  const start = frames[0]!.at;
  const end = frames[frames.length - 1]!.at + 1;
  let written = 0;
  let current = 0;
  for (let t = start; t < end; t += step) {
    while (current + 1 < frames.length && frames[current + 1]!.at <= t) current++;
    written++;
    writeFileSync(join(dir, `frame-${String(written).padStart(5, '0')}.jpg`), frames[current]!.data);
  }
  return written;
}

async function record(page: Page, script: VideoScript, file: string) {
  const cdp = await page.context().newCDPSession(page);
  const frames: { data: Buffer; at: number }[] = [];
  cdp.on(
    'Page.screencastFrame',
    (frame: { data: string; sessionId: number; metadata: { timestamp?: number } }) => {
      frames.push({
        data: Buffer.from(frame.data, 'base64'),
        at: frame.metadata.timestamp ?? Date.now() / 1000,
      });
      void cdp.send('Page.screencastFrameAck', { sessionId: frame.sessionId }).catch(() => {});
    },
  );
  await cdp.send('Page.startScreencast', { format: 'jpeg', quality: 85, maxWidth: 1280, maxHeight: 800 });
  await script.run(page, world);
  await cdp.send('Page.stopScreencast');
  expect(frames.length, `frames of ${script.id}`).toBeGreaterThan(0);
  const dir = mkdtempSync(join(tmpdir(), 'vesklar-frames-'));
  try {
    steadyFrames(frames, dir);
    const ffmpeg = spawnSync(
      'ffmpeg',
      ['-loglevel', 'error', '-y', '-framerate', '10', '-i', join(dir, 'frame-%05d.jpg')]
        .concat(['-vf', 'scale=trunc(iw/2)*2:trunc(ih/2)*2', '-c:v', 'libvpx-vp9', '-b:v', '0', '-crf', '38'])
        .concat(['-pix_fmt', 'yuv420p', '-an', file]),
      { encoding: 'utf8' },
    );
    expect(ffmpeg.status, `ffmpeg: ${ffmpeg.stderr}`).toBe(0);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('videos of short tours', async ({ browser }) => {
  test.skip(!withVideos, 'pictures only');
  const index = [];
  for (const script of VIDEOS) {
    const hash = createHash('sha256');
    for (const lang of LANGUAGES) {
      const page = await (await browser.newContext({ baseURL: server.baseUrl })).newPage();
      await openAs(page, lang);
      const folder = join(out, 'videos', folderOf(lang));
      mkdirSync(folder, { recursive: true });
      const file = join(folder, `${script.id}.webm`);
      await record(page, script, file);
      hash.update(readFileSync(file));
      await page.context().close();
    }
    index.push({
      id: script.id,
      section: script.section,
      titles: script.titles,
      languages: LANGUAGES.filter((l) => l !== 'ca'),
      revision: hash.digest('hex').slice(0, 10),
    });
  }
  writeFileSync(join(out, 'videos', 'index.json'), `${JSON.stringify({ videos: index }, null, 2)}\n`);
});
