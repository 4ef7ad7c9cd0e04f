import { useSyncExternalStore } from 'react';
import { offlineStatus, subscribeOffline, type OfflineStatus } from './store';

/** The offline store's status record, redrawn on every change. */
export function useOfflineStatus(): OfflineStatus {
  return useSyncExternalStore(subscribeOffline, offlineStatus);
}
