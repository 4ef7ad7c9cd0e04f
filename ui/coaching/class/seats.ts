// Obtaining a seat in a class, shared by chat, hands, answers and video: the stored seat (local
// storage, per class code), whether the server accepted it during this run, whether the coach removed
// this person, and the one request that is obtaining a seat, shared by parallel callers.
import { ApiError } from '../../core/apiError';
import { classApi } from '../../core/api';
import { readJson, removeKey, writeKey } from '../../core/storage';
import { normaliseCode, seatName } from './classRules';

export interface Seat {
  id: string;
  token: string;
  name: string;
}

interface SeatState {
  seat: Seat | null;
  kicked: boolean;
  validated: boolean;
  pending: Promise<Seat | null> | null;
}

const SEAT_KEY = 'vkClassSeat:';
export const VIDEO_NAME_KEY = 'vkClassVideoName';
const states = new Map<string, SeatState>();

function stateOf(code: string): SeatState {
  const key = normaliseCode(code);
  let s = states.get(key);
  if (!s) {
    s = { seat: readJson<Seat>(SEAT_KEY + key), kicked: false, validated: false, pending: null };
    states.set(key, s);
  }
  return s;
}

export const storedSeat = (code: string): Seat | null => stateOf(code).seat;
export const isKicked = (code: string): boolean => stateOf(code).kicked;

/** The seat is no longer good (a 403 on chat or an answer): the next call asks again. */
export function invalidateSeat(code: string): void {
  stateOf(code).validated = false;
}

export function markKicked(code: string): void {
  stateOf(code).kicked = true;
}

/**
 * The seat to act with, or null: removed people get none, and a guest without a seat gets one only
 * with a name. `signedIn` people get their account's seat without a name.
 */
export function obtainSeat(
  code: string,
  opts: { name?: string; signedIn?: boolean } = {},
): Promise<Seat | null> {
  const s = stateOf(code);
  if (s.kicked) return Promise.resolve(null);
  if (s.seat && s.validated) return Promise.resolve(s.seat);
  const name = seatName(opts.name ?? '');
  if (!s.seat && !name && !opts.signedIn) return Promise.resolve(null);
  if (s.pending) return s.pending;
  const key = normaliseCode(code);
  s.pending = (async () => {
    try {
      const body = s.seat ? { token: s.seat.token, ...(name ? { name } : {}) } : name ? { name } : {};
      const seat = await classApi.seat<Seat>(key, body);
      s.seat = seat;
      s.validated = true;
      writeKey(SEAT_KEY + key, JSON.stringify(seat));
      if (name) writeKey(VIDEO_NAME_KEY, name);
      return seat;
    } catch (e) {
      if (e instanceof ApiError && e.status === 403) s.kicked = true;
      else if (e instanceof ApiError && e.status === 400) {
        s.seat = null;
        removeKey(SEAT_KEY + key);
      } else throw e;
      return null;
    } finally {
      s.pending = null;
    }
  })();
  return s.pending;
}

/** Runs a seat's request; refused with 403, the seat is obtained again and the request retried once. */
export async function withSeat<T>(
  code: string,
  opts: { name?: string; signedIn?: boolean },
  run: (seat: Seat) => Promise<T>,
): Promise<T | null> {
  const seat = await obtainSeat(code, opts);
  if (!seat) return null;
  try {
    return await run(seat);
  } catch (e) {
    if (!(e instanceof ApiError) || e.status !== 403) throw e;
    invalidateSeat(code);
    const again = await obtainSeat(code, opts);
    if (!again) return null;
    return run(again);
  }
}

/** Tests start from nothing. */
export function forgetSeatsForTests(): void {
  states.clear();
}
