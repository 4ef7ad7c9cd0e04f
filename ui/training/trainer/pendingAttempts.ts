// Drill results the server did not take, kept on this device per game until one is sent: a failed
// request is never dropped unseen.
import { readJson, writeKey, removeKey } from '../../core/storage';

export const PENDING_ATTEMPTS_KEY = 'vkPendingAttempts';
type Attempt = Record<string, unknown>;

const all = (): Record<string, Attempt[]> => {
  const stored = readJson<Record<string, Attempt[]>>(PENDING_ATTEMPTS_KEY);
  return stored && typeof stored === 'object' ? stored : {};
};
function save(next: Record<string, Attempt[]>) {
  if (Object.keys(next).length) writeKey(PENDING_ATTEMPTS_KEY, JSON.stringify(next));
  else removeKey(PENDING_ATTEMPTS_KEY);
}

export const pendingAttempts = (gameId: string): Attempt[] => {
  const list = all()[gameId];
  return Array.isArray(list) ? list : [];
};

export function keepAttempt(gameId: string, attempt: Attempt): void {
  const stored = all();
  save({ ...stored, [gameId]: [...pendingAttempts(gameId), attempt] });
}

// The first kept attempt was sent.
export function dropFirstAttempt(gameId: string): void {
  const { [gameId]: list = [], ...rest } = all();
  save(list.length > 1 ? { ...rest, [gameId]: list.slice(1) } : rest);
}
