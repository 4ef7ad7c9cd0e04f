// The facts the connection indicators show, as one value.
import { useSyncExternalStore } from 'react';
import { cloudReachable, onCloudChange, type CloudReachability } from '../core/connection';
import { readKey } from '../core/storage';

export type ConnectionFact = 'localFailed' | 'cloudOnline' | 'cloudOffline' | 'probing';

export function connectionFact(localFailed: boolean, cloud: CloudReachability): ConnectionFact {
  if (localFailed) return 'localFailed';
  if (cloud === null) return 'probing';
  return cloud ? 'cloudOnline' : 'cloudOffline';
}

export type Tone = 'danger' | 'success' | 'warning' | 'neutral';

// Label, hint and tone of each fact. While the first probe runs nothing is known yet: saying
// "No cloud" then would be wrong for every user whose cloud answers a moment later.
export const CONNECTION_LOOK: Record<ConnectionFact, { label: string; hint: string; tone: Tone }> = {
  localFailed: { label: 'settings.cloudDegraded', hint: 'settings.localBackendFailed', tone: 'danger' },
  cloudOnline: { label: 'settings.cloudOnline', hint: 'settings.cloudOnlineHint', tone: 'success' },
  cloudOffline: { label: 'settings.cloudOffline', hint: 'settings.cloudOfflineHint', tone: 'warning' },
  probing: { label: 'settings.cloudChecking', hint: 'settings.cloudCheckingHint', tone: 'neutral' },
};

export function useCloudReachable(): CloudReachability {
  return useSyncExternalStore(onCloudChange, cloudReachable, cloudReachable);
}

export function useConnectionFact(): ConnectionFact {
  const cloud = useCloudReachable();
  return connectionFact(readKey('localBackendFailed') === '1', cloud);
}
