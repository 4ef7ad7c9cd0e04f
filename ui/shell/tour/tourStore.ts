// Whether the welcome tour runs and at which step, for the frame that draws it. The step reached is
// written to this device's storage under the user's id, so that a reload resumes the tour and a
// finished or closed tour does not come back by itself.
import { readKey, writeKey } from '../../core/storage';
import { readTourMemory, resumeStep, tourMemoryKey } from './tourRules';

export interface TourState {
  userId: string;
  step: number;
  /** +1 going forward, -1 going back: a step whose element is missing is passed in that direction. */
  direction: 1 | -1;
}

let state: TourState | null = null;
// Asked for before anybody was known to the frame (the welcome assistant finishing).
let requested = false;
const listeners = new Set<() => void>();

function set(next: TourState | null) {
  state = next;
  if (next) writeKey(tourMemoryKey(next.userId), JSON.stringify({ step: next.step, done: false }));
  for (const l of listeners) l();
}

export const getTour = () => state;
export function subscribeTour(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Starts the tour at its first step for the user (from Help, or after the welcome assistant). */
export function startTour(userId: string): void {
  set({ userId, step: 0, direction: 1 });
}

/** Asks for the tour as soon as the frame knows the user. */
export function requestWelcomeTour(): void {
  requested = true;
}

/** The frame's check when a user is known: a requested tour starts, an unfinished one resumes. */
export function takeUpTour(userId: string): void {
  if (state?.userId === userId) return;
  if (requested) {
    requested = false;
    return startTour(userId);
  }
  const step = resumeStep(readTourMemory(readKey(tourMemoryKey(userId))));
  set(step === null ? null : { userId, step, direction: 1 });
}

export function moveTour(step: number, direction: 1 | -1): void {
  if (state) set({ ...state, step, direction });
}

/** Ends the tour (finished or closed): it stays closed on this device until started again. */
export function endTour(): void {
  if (state) writeKey(tourMemoryKey(state.userId), JSON.stringify({ step: state.step, done: true }));
  state = null;
  for (const l of listeners) l();
}

/** Forgets the running tour without marking it done (sign-out). */
export function dropTour(): void {
  if (!state) return;
  state = null;
  for (const l of listeners) l();
}
