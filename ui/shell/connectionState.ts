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

export function useCloudReachable(): CloudReachability {
  return useSyncExternalStore(onCloudChange, cloudReachable, cloudReachable);
}

export function useConnectionFact(): ConnectionFact {
  const cloud = useCloudReachable();
  return connectionFact(readKey('localBackendFailed') === '1', cloud);
}
