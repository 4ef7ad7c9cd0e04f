// The interface's cache of server answers: reads are fresh for 30 s and a failed read is retried once.
import { QueryClient, onlineManager } from '@tanstack/react-query';
import { isOffline, onConnectionChange } from './connection';

export const queryClient = new QueryClient({
  defaultOptions: {
    queries: { staleTime: 30_000, retry: 1 },
  },
});

// The query library pauses requests while the browser says it is offline. Its notion is replaced
// by the client's own connection state, which on the desktop ignores that signal for the local
// server on 127.0.0.1; and while the offline store answers reads, queries keep running offline.
let localReads = false;
let updateOnline: (() => void) | null = null;

export function setLocalReadsAvailable(available: boolean): void {
  if (localReads === available) return;
  localReads = available;
  updateOnline?.();
}

onlineManager.setEventListener((setOnline) => {
  updateOnline = () => setOnline(localReads || !isOffline());
  updateOnline();
  const stop = onConnectionChange(updateOnline);
  return () => {
    stop();
    updateOnline = null;
  };
});
