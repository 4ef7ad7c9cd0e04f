// The class video's rules apart from the room: when the video is offered, the order of the tiles,
// and which text a failure to join shows.
import { ApiError } from '../../core/apiError';
import { versionAtLeast } from './classRules';

/** The first builds that carry the class video: the desktop (the interface's own version) and the mobile shells. */
export const DESKTOP_VIDEO_SINCE = '0.1.0';
export const MOBILE_VIDEO_SINCE = '1.0.7';

export interface VideoPlace {
  /** The class view says a video room exists. */
  classVideo: boolean;
  /** The platform offers camera access and peer connections. */
  media: boolean;
  desktop: boolean;
  /** The mobile shell's version, when running inside one. */
  mobileVersion: string | null;
  /** This interface's version (the desktop application's). */
  appVersion: string;
}

export function videoOffered(p: VideoPlace): boolean {
  if (!p.classVideo || !p.media) return false;
  if (p.mobileVersion !== null) return versionAtLeast(p.mobileVersion, MOBILE_VIDEO_SINCE);
  return !p.desktop || versionAtLeast(p.appVersion, DESKTOP_VIDEO_SINCE);
}

export interface TileInfo {
  identity: string;
  name: string;
  coach: boolean;
  local: boolean;
}

/** The coach first, then this person, then the others by name. */
export function orderTiles(tiles: readonly TileInfo[]): TileInfo[] {
  const rank = (t: TileInfo) => (t.coach ? 0 : t.local ? 1 : 2);
  return tiles.slice().sort((a, b) => rank(a) - rank(b) || a.name.localeCompare(b.name));
}

/** The role a participant's metadata names (`{"role": "coach"}`); anything unreadable is a student. */
export function isCoachMetadata(metadata: string | undefined): boolean {
  if (!metadata) return false;
  try {
    return (JSON.parse(metadata) as { role?: unknown }).role === 'coach';
  } catch {
    return false;
  }
}

export type VideoFailure = 'removed' | 'unavailable' | 'permission' | 'failed';

export const VIDEO_FAILURE_TEXTS: Record<VideoFailure, string> = {
  removed: 'classVideo.removed',
  unavailable: 'classVideo.unavailable',
  permission: 'classVideo.permission',
  failed: 'classVideo.failed',
};

/** What went wrong joining, or turning the camera or microphone on. */
export function videoFailure(error: unknown): VideoFailure {
  if (error instanceof ApiError) {
    if (error.status === 403) return 'removed';
    if (error.status === 503) return 'unavailable';
    return 'failed';
  }
  const name = (error as { name?: unknown } | null)?.name;
  // getUserMedia refused by the person or the browser's settings.
  if (name === 'NotAllowedError' || name === 'PermissionDeniedError' || name === 'SecurityError')
    return 'permission';
  return 'failed';
}
