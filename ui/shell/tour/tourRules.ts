// The welcome tour's steps and rules: which element each step points at, what the keys do (mirrored
// for right-to-left languages), where the bubble goes, and what a device remembers of it per user.

export interface TourStep {
  id: string;
  /** The screen the step is shown on. */
  route: string;
  /** The `data-testid` of the element it points at. */
  target: string;
}

export const TOUR_STEPS: readonly TourStep[] = [
  { id: 'collections', route: '/', target: 'new-collection-button' },
  { id: 'paste', route: '/', target: 'paste-pgn' },
  { id: 'collectionsMenu', route: '/', target: 'nav-collections' },
  { id: 'training', route: '/training', target: 'training-hero' },
  { id: 'trainingMenu', route: '/training', target: 'nav-training' },
  { id: 'help', route: '/training', target: 'help-button' },
  { id: 'appMenu', route: '/training', target: 'nav-app' },
];

// Text paths built from the step ids.
export const BUILT_TEXT_PATHS = TOUR_STEPS.flatMap((s) => [
  `tour.steps.${s.id}.title`,
  `tour.steps.${s.id}.text`,
]);

export type TourAction = 'next' | 'previous' | 'close';

/** What a key does during the tour. The arrow pointing in the reading direction goes forward. */
export function keyAction(key: string, dir: 'ltr' | 'rtl'): TourAction | null {
  if (key === 'Escape') return 'close';
  if (key === 'ArrowRight') return dir === 'rtl' ? 'previous' : 'next';
  if (key === 'ArrowLeft') return dir === 'rtl' ? 'next' : 'previous';
  return null;
}

export interface Rect {
  top: number;
  left: number;
  width: number;
  height: number;
}

export interface Placement {
  top: number;
  left: number;
  side: 'below' | 'above';
}

const GAP = 10;
const MARGIN = 8;

/**
 * Where the bubble of `size` goes for a target at `target`, in a viewport of `view`: below the target
 * when it fits, else above, else below all the same; lined up with the target's start edge (its left in
 * left-to-right text, its right in right-to-left) and kept inside the viewport.
 */
export function placeBubble(
  target: Rect,
  size: { width: number; height: number },
  view: { width: number; height: number },
  dir: 'ltr' | 'rtl',
): Placement {
  const below = target.top + target.height + GAP;
  const above = target.top - GAP - size.height;
  const side = below + size.height <= view.height - MARGIN || above < MARGIN ? 'below' : 'above';
  const wanted = dir === 'rtl' ? target.left + target.width - size.width : target.left;
  const left = Math.max(MARGIN, Math.min(wanted, view.width - MARGIN - size.width));
  return { top: side === 'below' ? below : above, left, side };
}

/** What a device remembers of the tour for one user: the step reached, and whether it is over. */
export interface TourMemory {
  step: number;
  done: boolean;
}

export const tourMemoryKey = (userId: string) => `vkTour:${userId}`;

export function readTourMemory(text: string | null): TourMemory | null {
  if (!text) return null;
  try {
    const v = JSON.parse(text) as Partial<TourMemory>;
    if (typeof v.done !== 'boolean' || !Number.isInteger(v.step)) return null;
    const step = Math.min(Math.max(0, v.step!), TOUR_STEPS.length - 1);
    return { step, done: v.done };
  } catch {
    return null;
  }
}

/** The step to go on with after a reload: an unfinished tour resumes where it was left, a finished one stays closed. */
export function resumeStep(memory: TourMemory | null): number | null {
  return memory && !memory.done ? memory.step : null;
}

/** The step after `index` going `by` (+1 or -1): back stops at the first step, forward past the last ends the tour (null). */
export function stepFrom(index: number, by: 1 | -1): number | null {
  const next = index + by;
  if (next < 0) return 0;
  return next < TOUR_STEPS.length ? next : null;
}
