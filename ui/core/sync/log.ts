// Recent synchronisations (the log under `vkSyncLog`) and the one wrapper every synchronisation goes
// through: a collection already synchronising is skipped, a run is logged with what it changed, a
// failure with its message.
import { readKey, writeKey } from '../storage';
import { onUserDataCleared } from '../userData';

export const SYNC_LOG_KEY = 'vkSyncLog';
export const SYNC_LOG_KEPT = 40;
export const SYNC_LOG_SHOWN = 15;

export type SyncKind = 'auto' | 'manual';
export interface Moved {
  games: number;
  nodes: number;
}
export type SyncLogEntry =
  | { at: string; names: string[]; syncIds: string[]; kind: SyncKind; ok: true; up: Moved; down: Moved }
  | { at: string; names: string[]; syncIds: string[]; kind: SyncKind; ok: false; error: string };

interface Applied {
  applied?: number;
}
interface Side {
  databases?: Applied;
  games?: Applied;
  nodes?: Applied;
  tombstones?: Applied;
}
export interface RunAnswer {
  pulled?: Side;
  pushResult?: Side;
}

const count = (a: Applied | undefined) => (typeof a?.applied === 'number' ? a.applied : 0);
const moved = (side: Side | undefined): Moved => ({ games: count(side?.games), nodes: count(side?.nodes) });

// Changes: games or moves either way, or collections applied either way.
export function runChanged(answer: RunAnswer | null | undefined): boolean {
  if (!answer) return false;
  return [answer.pulled, answer.pushResult].some(
    (side) => count(side?.games) > 0 || count(side?.nodes) > 0 || count(side?.databases) > 0,
  );
}

export function readSyncLog(): SyncLogEntry[] {
  try {
    const parsed: unknown = JSON.parse(readKey(SYNC_LOG_KEY) ?? '[]');
    return Array.isArray(parsed) ? (parsed as SyncLogEntry[]) : [];
  } catch {
    return [];
  }
}

function addEntry(entry: SyncLogEntry) {
  writeKey(SYNC_LOG_KEY, JSON.stringify([entry, ...readSyncLog()].slice(0, SYNC_LOG_KEPT)));
}

// The syncIds being synchronised now, with those who want to hear when the set changes.
const running = new Set<string>();
const listeners = new Set<() => void>();
const changed = () => listeners.forEach((l) => l());
export const runningSyncIds = (): ReadonlySet<string> => running;
export function onRunningChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
onUserDataCleared(() => {
  running.clear();
  changed();
});

export interface LoggedRun {
  syncIds: string[];
  names: string[];
  kind: SyncKind;
  // An automatic run that changed nothing is left out of the log.
  logUnchanged: boolean;
}

// A run skipped because one of its collections is synchronising already: the caller is told so (a
// manual action says so to the user) and nothing is logged.
export const SKIPPED = { skipped: true } as const;
export type Skipped = typeof SKIPPED;

export async function runLogged<T extends RunAnswer | null>(
  run: LoggedRun,
  work: () => Promise<T>,
  now: () => Date = () => new Date(),
): Promise<T | Skipped> {
  if (run.syncIds.some((id) => running.has(id))) return SKIPPED;
  run.syncIds.forEach((id) => running.add(id));
  changed();
  try {
    const answer = await work();
    if (run.logUnchanged || runChanged(answer)) {
      addEntry({
        at: now().toISOString(),
        names: run.names,
        syncIds: run.syncIds,
        kind: run.kind,
        ok: true,
        up: moved(answer?.pushResult),
        down: moved(answer?.pulled),
      });
    }
    return answer;
  } catch (error) {
    addEntry({
      at: now().toISOString(),
      names: run.names,
      syncIds: run.syncIds,
      kind: run.kind,
      ok: false,
      error: error instanceof Error ? error.message : String(error),
    });
    throw error;
  } finally {
    run.syncIds.forEach((id) => running.delete(id));
    changed();
  }
}

export const isSkipped = (value: unknown): value is Skipped =>
  typeof value === 'object' && value !== null && (value as Skipped).skipped === true;
