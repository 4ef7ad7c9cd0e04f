// The rules of the preference controls that take free input or could leave nothing chosen.
import type { Prefs } from '../../core/prefs';

export const COMMENT_SIZES = Array.from({ length: 14 }, (_, i) => 11 + i); // 11..24 px

/** The repertoire depth typed by the user, or null when it is not a whole number from 1 to 50. */
export function repMoveDepthFrom(text: string): number | null {
  if (!/^\s*\d+\s*$/.test(text)) return null;
  const n = Number(text);
  return n >= 1 && n <= 50 ? n : null;
}

/** The layouts offered after a box is ticked or cleared, in their fixed order; never none. */
export function offeredViewsAfter(
  offered: Prefs['collectionViews'],
  view: 'cards' | 'compact',
  on: boolean,
): Prefs['collectionViews'] {
  const next = (['cards', 'compact'] as const).filter((v) => (v === view ? on : offered.includes(v)));
  return next.length ? next : offered;
}
