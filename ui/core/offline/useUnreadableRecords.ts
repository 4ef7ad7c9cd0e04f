import { useMemo, useSyncExternalStore } from 'react';
import { allUnreadableRecords, subscribeUnreadable, type UnreadableRecord } from './records';
import { currentUid } from './store';

/** The signed-in user's offline records that could not be read, redrawn when one is met. */
export function useUnreadableRecords(): UnreadableRecord[] {
  const all = useSyncExternalStore(subscribeUnreadable, allUnreadableRecords);
  const uid = currentUid();
  return useMemo(() => all.filter((r) => r.key.split('|')[1] === uid), [all, uid]);
}
