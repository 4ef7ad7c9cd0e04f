// The keys of the game screens, read into actions. Never while typing or while a modal dialog is
// open; with the variant picker open only its own keys count.
import { trainingReturn } from '../core/links';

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

// One table of the keys: the game screens read it, the manual's shortcuts chapter lists it. `keys`
// are KeyboardEvent keys; `mod` is Ctrl (Cmd on macOS).
export interface Shortcut {
  keys: readonly string[];
  mod?: boolean;
  action: KeyAction;
  // Text under the catalogue group `help.keys`.
  textKey: string;
}

export const MOVE_LIST_SHORTCUTS: readonly Shortcut[] = [
  { keys: ['ArrowLeft'], action: { kind: 'previous' }, textKey: 'previous' },
  { keys: ['ArrowRight'], action: { kind: 'next' }, textKey: 'next' },
  { keys: ['ArrowUp'], action: { kind: 'startOfVariation' }, textKey: 'startOfVariation' },
  { keys: ['ArrowDown', 'End'], action: { kind: 'endOfLine' }, textKey: 'endOfLine' },
  { keys: ['Home'], action: { kind: 'start' }, textKey: 'start' },
  { keys: ['f'], mod: true, action: { kind: 'flip' }, textKey: 'flip' },
  { keys: ['a'], mod: true, action: { kind: 'comment' }, textKey: 'comment' },
  { keys: ['x'], action: { kind: 'threat' }, textKey: 'threat' },
  { keys: ['!'], action: { kind: 'symbol', key: '!' }, textKey: 'good' },
  { keys: ['?'], action: { kind: 'symbol', key: '?' }, textKey: 'mistake' },
  { keys: ['='], action: { kind: 'equal' }, textKey: 'equal' },
  { keys: ['Escape'], action: { kind: 'leave' }, textKey: 'leave' },
];

// While the variation picker is open only these count; digits pick a variation by its number.
export const PICKER_SHORTCUTS: readonly Shortcut[] = [
  { keys: ['ArrowUp'], action: { kind: 'pickerMove', by: -1 }, textKey: 'pickerUp' },
  { keys: ['ArrowDown'], action: { kind: 'pickerMove', by: 1 }, textKey: 'pickerDown' },
  { keys: ['Enter', 'ArrowRight'], action: { kind: 'pickerPick' }, textKey: 'pickerPick' },
  { keys: ['1-9'], action: { kind: 'pickerPick' }, textKey: 'pickerNumber' },
  { keys: ['Escape', 'ArrowLeft'], action: { kind: 'pickerClose' }, textKey: 'pickerClose' },
];

const matches = (s: Shortcut, key: string) =>
  s.keys.some((k) => (k.length === 1 ? k === key.toLowerCase() || k === key : k === key));

export function readKey(e: KeyInput, pickerOpen: boolean, pickerSize: number): KeyAction | null {
  if (pickerOpen) {
    const n = /^[1-9]$/.test(e.key) ? Number(e.key) : 0;
    if (n) return n <= pickerSize ? { kind: 'pickerPick', index: n - 1 } : null;
    return PICKER_SHORTCUTS.find((s) => matches(s, e.key))?.action ?? null;
  }
  const mod = e.ctrlKey || e.metaKey;
  if (e.altKey) return null;
  return MOVE_LIST_SHORTCUTS.find((s) => !!s.mod === mod && matches(s, e.key))?.action ?? null;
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
  const back = trainingReturn(returnParam);
  if (back) return back;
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
