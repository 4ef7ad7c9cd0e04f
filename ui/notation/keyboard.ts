// The keys of the game screens, read into actions. Never while typing or while a modal dialog is
// open; with the variant picker open only its own keys count.

export type KeyAction =
  | { kind: 'previous' }
  | { kind: 'start' }
  | { kind: 'next' }
  | { kind: 'startOfVariation' }
  | { kind: 'endOfLine' }
  | { kind: 'flip' }
  | { kind: 'comment' }
  | { kind: 'threat' }
  | { kind: 'leave' }
  | { kind: 'symbol'; key: '!' | '?' }
  | { kind: 'equal' }
  | { kind: 'pickerMove'; by: 1 | -1 }
  | { kind: 'pickerPick'; index?: number }
  | { kind: 'pickerClose' };

export interface KeyInput {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
}

export function readKey(e: KeyInput, pickerOpen: boolean, pickerSize: number): KeyAction | null {
  if (pickerOpen) {
    if (e.key === 'ArrowUp') return { kind: 'pickerMove', by: -1 };
    if (e.key === 'ArrowDown') return { kind: 'pickerMove', by: 1 };
    if (e.key === 'Enter' || e.key === 'ArrowRight') return { kind: 'pickerPick' };
    if (e.key === 'Escape' || e.key === 'ArrowLeft') return { kind: 'pickerClose' };
    const n = /^[1-9]$/.test(e.key) ? Number(e.key) : 0;
    if (n >= 1 && n <= pickerSize) return { kind: 'pickerPick', index: n - 1 };
    return null;
  }
  const mod = e.ctrlKey || e.metaKey;
  if (mod && !e.altKey && e.key.toLowerCase() === 'f') return { kind: 'flip' };
  if (mod && !e.altKey && e.key.toLowerCase() === 'a') return { kind: 'comment' };
  if (mod || e.altKey) return null;
  switch (e.key) {
    case 'ArrowLeft':
      return { kind: 'previous' };
    case 'ArrowRight':
      return { kind: 'next' };
    case 'ArrowUp':
      return { kind: 'startOfVariation' };
    case 'ArrowDown':
    case 'End':
      return { kind: 'endOfLine' };
    case 'Home':
      return { kind: 'start' };
    case 'Escape':
      return { kind: 'leave' };
    case 'x':
    case 'X':
      return { kind: 'threat' };
    case '!':
    case '?':
      return { kind: 'symbol', key: e.key };
    case '=':
      return { kind: 'equal' };
    default:
      return null;
  }
}

/** Focus in a text field, list box or editable text keeps the keys to itself. */
export function typingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const tag = target.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag === 'INPUT') {
    const type = (target as HTMLInputElement).type;
    return !['checkbox', 'radio', 'button', 'submit', 'range', 'color'].includes(type);
  }
  if ((target as HTMLElement).isContentEditable) return true;
  return target.closest('[role=listbox],[contenteditable=true]') !== null;
}

export const modalOpen = (doc: Document = document) => doc.querySelector('[aria-modal="true"]') !== null;

/** Esc leaves to a training screen only when the page was opened from one. */
export function leaveTarget(returnParam: string | null, collectionId: string | null | undefined): string {
  if (returnParam && /^\/training(\/|$|\?)/.test(returnParam)) return returnParam;
  if (collectionId) return `/collections/${collectionId}`;
  return '/';
}

// A wheel notch is about 100 pixels (or 3 lines): one move per notch, small touchpad deltas add up.
const PIXELS_PER_STEP = 100;
const LINES_PER_STEP = 3;

/** Moves to step for a wheel event (positive forward) and the rest carried to the next one. */
export function readWheel(
  carry: number,
  deltaY: number,
  deltaMode: number,
): { steps: number; carry: number } {
  const unit = deltaMode === 1 ? LINES_PER_STEP : deltaMode === 2 ? 1 : PIXELS_PER_STEP;
  const total = carry + deltaY / unit;
  const steps = Math.trunc(total);
  return { steps, carry: total - steps };
}
