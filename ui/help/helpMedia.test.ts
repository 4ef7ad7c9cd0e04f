import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  hasPicture,
  loadVideoIndex,
  pictureUrl,
  videoTitle,
  videoUrl,
  type HelpVideo,
  type PictureIndex,
} from './helpMedia';

const index: PictureIndex = { pictures: { ca: ['game-board'], en: ['game-board', 'start-help'] } };
const video: HelpVideo = {
  id: 'first-steps',
  titles: { en: 'First steps', ca: 'Primers passos' },
  languages: ['es'],
  revision: '3',
};

describe('pictures', () => {
  it.each([
    ['en', 'game-board', true, 'https://cloud.test/help/manual/en/game-board.jpg'],
    ['en', 'start-help', true, 'https://cloud.test/help/manual/en/start-help.jpg'],
    ['es', 'game-board', false, 'https://cloud.test/help/manual/es/game-board.jpg'],
    ['ca', 'game-board', true, 'https://cloud.test/help/manual/game-board.jpg'],
    ['ru', 'game-board', true, 'https://cloud.test/help/manual/game-board.jpg'],
    ['ru', 'start-help', false, 'https://cloud.test/help/manual/start-help.jpg'],
  ] as const)('%s %s', (lang, name, exists, url) => {
    expect(hasPicture(index, lang, name)).toBe(exists);
    expect(pictureUrl('https://cloud.test', lang, name)).toBe(url);
  });

  it('shows none without an index', () => {
    expect(hasPicture(null, 'en', 'game-board')).toBe(false);
  });
});

describe('videos', () => {
  it.each([
    ['es', '/help/videos/es/first-steps.webm?v=3', 'First steps'],
    ['ca', '/help/videos/first-steps.webm?v=3', 'Primers passos'],
    ['zh', '/help/videos/first-steps.webm?v=3', 'First steps'],
  ] as const)('%s', (lang, url, title) => {
    expect(videoUrl('', lang, video)).toBe(url);
    expect(videoTitle(video, lang)).toBe(title);
  });

  it('has no revision tag where the index gives none', () => {
    expect(videoUrl('', 'en', { ...video, revision: undefined })).toBe('/help/videos/first-steps.webm');
  });
});

describe('reading the video index', () => {
  afterEach(() => vi.unstubAllGlobals());
  const answer = (status: number, body: unknown) =>
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response(JSON.stringify(body), { status })),
    );

  it.each([
    ['a good index', 200, { videos: [video] }, { videos: [video] }],
    ['none served', 404, { error: 'not found' }, null],
    ['a list without languages', 200, { videos: [{ id: 'x', titles: {} }] }, null],
    ['something else', 200, ['x'], null],
  ] as const)('%s', async (_, status, body, expected) => {
    answer(status, body);
    expect(await loadVideoIndex('')).toEqual(expected);
  });

  it('reads no media when the server cannot be reached', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(() => Promise.reject(new TypeError('offline'))),
    );
    expect(await loadVideoIndex('')).toBeNull();
  });
});
