// The help centre's pictures and videos, made by scripts/help-media and served by the cloud under
// /help/manual/ and /help/videos/ (on the page's own origin in a browser). Each folder has an
// index.json saying what exists, so the help centre shows a picture or a video only where there is one.
import { cloudBase } from '../core/bases';
import { isDesktop, mobileShell } from '../core/platform';
import type { ManualLanguage } from './manual';

/** manual/index.json: the pictures taken, by language ('ca' holds those every other language shows). */
export interface PictureIndex {
  pictures: Partial<Record<string, string[]>>;
}

export interface HelpVideo {
  id: string;
  /** Titles by language; English, then the id, where a language has none. */
  titles: Partial<Record<string, string>>;
  /** Languages with a video of their own; the others show the common one. */
  languages: string[];
  /** Changes with every new recording, so that no stale copy is shown. */
  revision?: string;
  /** The manual's place it explains: `chapter#section`. */
  section?: string;
}

/** videos/index.json */
export interface VideoIndex {
  videos: HelpVideo[];
}

// Languages whose pictures are taken in their own language; the others show the Catalan ones.
const OWN_PICTURES = ['es', 'en'];

/** Where the media are: the cloud in the desktop and mobile applications, else the page's origin. */
export function mediaBase(): string {
  return isDesktop() || mobileShell() ? cloudBase() : '';
}

export function pictureUrl(base: string, lang: ManualLanguage, name: string): string {
  const folder = OWN_PICTURES.includes(lang) ? `${lang}/` : '';
  return `${base}/help/manual/${folder}${encodeURIComponent(name)}.jpg`;
}

/** Whether the picture `name` exists for `lang`. */
export function hasPicture(index: PictureIndex | null, lang: ManualLanguage, name: string): boolean {
  const taken = index?.pictures[OWN_PICTURES.includes(lang) ? lang : 'ca'] ?? [];
  return taken.includes(name);
}

/** The picture of a manual section, when one was taken: named `{chapter}-{section}`. */
export const sectionPictureName = (chapterId: string, sectionId: string) => `${chapterId}-${sectionId}`;

export function videoUrl(base: string, lang: ManualLanguage, video: HelpVideo): string {
  const folder = video.languages.includes(lang) ? `${lang}/` : '';
  const revision = video.revision ? `?v=${encodeURIComponent(video.revision)}` : '';
  return `${base}/help/videos/${folder}${encodeURIComponent(video.id)}.webm${revision}`;
}

export const videoTitle = (video: HelpVideo, lang: ManualLanguage) =>
  video.titles[lang] ?? video.titles.en ?? video.id;

// An index that is missing or unreadable means no media: the manual reads on without them.
async function readIndex<T>(url: string, valid: (v: unknown) => v is T): Promise<T | null> {
  try {
    const res = await fetch(url);
    if (!res.ok) return null;
    const body: unknown = await res.json();
    return valid(body) ? body : null;
  } catch {
    return null;
  }
}

const isPictureIndex = (v: unknown): v is PictureIndex =>
  !!v && typeof v === 'object' && typeof (v as PictureIndex).pictures === 'object';

const isVideoIndex = (v: unknown): v is VideoIndex =>
  !!v &&
  typeof v === 'object' &&
  Array.isArray((v as VideoIndex).videos) &&
  (v as VideoIndex).videos.every(
    (x) => typeof x?.id === 'string' && Array.isArray(x.languages) && typeof x.titles === 'object',
  );

export const loadPictureIndex = (base: string) => readIndex(`${base}/help/manual/index.json`, isPictureIndex);
export const loadVideoIndex = (base: string) => readIndex(`${base}/help/videos/index.json`, isVideoIndex);
