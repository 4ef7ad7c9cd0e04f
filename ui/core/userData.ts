// Per-user data cleared at every sign-in and sign-out, so that the next user never sees it.
import { queryClient } from './queryClient';
import { clearSessionStorage, removeKey } from './storage';

export const PER_USER_KEYS = [
  'vkPrepFirstMoves',
  'vkResumeRoute',
  'ee_prefs',
  'searchCollection',
  'vkExerciseCollection',
  'vkIdeaForm',
  'preparation:last',
  'preparation:history',
  'vkGameColumns',
  'collections.viewMode',
  'vkDrillOrder',
  'vkDirecteHideEmpty',
  'vkDirecteHidden',
  'vkSyncLog',
  'vkRecentCollections',
  'vkRecentGames',
  'vkPendingAttempts',
  'vkCheckRepertoire',
  // The last refresh of the signed-in user's offline copies: the next user's first start refreshes theirs.
  'vkOfflineRefreshedAt',
] as const;

// In-memory lists owned by other modules (the recent synchronisations) register their reset here.
const memoryResets = new Set<() => void>();
export function onUserDataCleared(reset: () => void): () => void {
  memoryResets.add(reset);
  return () => memoryResets.delete(reset);
}

export function clearCacheAndSession(): void {
  queryClient.clear();
  clearSessionStorage();
}

export function clearUserData(): void {
  for (const key of PER_USER_KEYS) removeKey(key);
  clearCacheAndSession();
  for (const reset of memoryResets) reset();
}
