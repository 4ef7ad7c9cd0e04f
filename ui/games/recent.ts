// The collections and games opened last, newest first, which the navigation menu lists. Kept on this
// device for the signed-in user (cleared at sign-in and sign-out with the other per-user keys).
import { readJson, writeKey } from '../core/storage';
import type { RecentItem } from '../shell/nav';

const KEYS = { collections: 'vkRecentCollections', games: 'vkRecentGames' } as const;
export const RECENT_MAX = 5;

export function readRecent(kind: keyof typeof KEYS): RecentItem[] {
  const stored = readJson<unknown>(KEYS[kind]);
  return Array.isArray(stored)
    ? stored.filter((r): r is RecentItem => !!r && typeof r.id === 'string' && typeof r.name === 'string')
    : [];
}

// The menu redraws when a list changes: a page records what it opened once that has loaded, after
// the navigation that led there.
let changes = 0;
const listeners = new Set<() => void>();
export const recentChanges = () => changes;
export function subscribeRecent(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function rememberRecent(kind: keyof typeof KEYS, id: string, name: string): void {
  const old = readRecent(kind);
  const list = [{ id, name }, ...old.filter((r) => r.id !== id)].slice(0, RECENT_MAX);
  if (JSON.stringify(list) === JSON.stringify(old)) return;
  writeKey(KEYS[kind], JSON.stringify(list));
  changes += 1;
  for (const l of listeners) l();
}

/** The label of a game in the menu: its players. */
export const gameLabel = (g: { white?: string | null; black?: string | null }) =>
  `${g.white || '?'} – ${g.black || '?'}`;
