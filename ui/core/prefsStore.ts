// The preferences record in its three places: window storage, the primary server and, on the
// desktop, the cloud. Reads merge the copies; every change is saved back.
import { authApi } from './api/auth';
import { currentLanguage } from './i18n';
import { isDesktop } from './platform';
import { defaultPrefs, mergeCopies, startRecord, type Prefs } from './prefs';
import { SESSION_CHANGED_EVENT, getSessionToken } from './session';
import { readJson, readKey, removeKey, writeKey } from './storage';
import { tokenUserId } from './tokens';

export const PREFS_REFRESH_EVENT = 'vesklar:prefs-refresh';
const CLOUD_READ_TIMEOUT_MS = 5000;
const FOCUS_READ_MS = 60_000;
const RETRY_READ_MS = [5_000, 15_000, 60_000];

interface Unsynced {
  uid: string;
  prefs: Record<string, unknown>;
}

let record: Prefs = defaultPrefs(!!readKey('token'), currentLanguage());
let loaded = false;
let serverRead = false;
let readSeq = 0;
let lastRead = Date.now();
let retryTimer: ReturnType<typeof setTimeout> | null = null;
let failedReads = 0;
// Saves under way and local changes so far: a read answered meanwhile may predate them.
let savesInFlight = 0;
let localChanges = 0;
let readAfterSaves = false;
const listeners = new Set<() => void>();

export const getPrefs = () => record;
export const prefsLoaded = () => loaded;
export function subscribePrefs(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
function notify() {
  for (const l of listeners) l();
}

const defaults = () => defaultPrefs(!!readKey('token'), currentLanguage());
const sessionIsCurrent = () => readKey('token') === getSessionToken();

function ownUnsynced(token: string | null): Unsynced | null {
  const copy = readJson<Unsynced>('ee_prefs_unsynced');
  const uid = tokenUserId(token);
  if (!copy || !uid || String(copy.uid) !== uid) return null;
  return copy.prefs && typeof copy.prefs === 'object' && !Array.isArray(copy.prefs) ? copy : null;
}

function writeUnsynced(prefs: Record<string, unknown>) {
  const uid = tokenUserId(readKey('token'));
  if (uid) writeKey('ee_prefs_unsynced', JSON.stringify({ uid, prefs }));
}

async function save(changed: Partial<Prefs> | null) {
  if (!sessionIsCurrent()) return;
  writeKey('ee_prefs', JSON.stringify(record));
  const token = readKey('token');
  if (!token) return;
  if (!serverRead) {
    // The server's record is not known yet (its read is pending or failed). Saving the whole
    // record now would overwrite the stored one with defaults, so only the fields the user changed
    // are kept aside; the next successful read puts them over the server's record and saves.
    if (changed) writeUnsynced({ ...(ownUnsynced(token)?.prefs ?? {}), ...changed });
    return;
  }
  const sent = record;
  savesInFlight++;
  try {
    await authApi.savePreferences(sent as unknown as Record<string, unknown>);
    if (ownUnsynced(token)) removeKey('ee_prefs_unsynced');
    if (isDesktop() && readKey('cloudToken'))
      void authApi.saveCloudPreferences(sent as unknown as Record<string, unknown>);
  } catch {
    writeUnsynced(sent as unknown as Record<string, unknown>);
  } finally {
    savesInFlight--;
    if (savesInFlight === 0 && readAfterSaves) {
      readAfterSaves = false;
      void readFromServer(false);
    }
  }
}

function setRecord(next: Prefs, changed: Partial<Prefs> | null) {
  if (changed) localChanges++;
  record = next;
  notify();
  void save(changed);
}

export function setPrefs(fields: Partial<Prefs>): void {
  setRecord({ ...record, ...fields }, fields);
}

function scheduleRetry() {
  if (retryTimer) clearTimeout(retryTimer);
  const delay = RETRY_READ_MS[Math.min(failedReads - 1, RETRY_READ_MS.length - 1)]!;
  retryTimer = setTimeout(() => void readFromServer(false), delay);
}

export async function readFromServer(reset: boolean): Promise<void> {
  const seq = ++readSeq;
  lastRead = Date.now();
  const token = readKey('token');
  const changesAtStart = localChanges;
  const savingAtStart = savesInFlight > 0;
  const readOverSaved = serverRead;
  const [primary, cloudCopy] = await Promise.allSettled([
    authApi.getPreferences(),
    isDesktop() && readKey('cloudToken')
      ? authApi.getCloudPreferences(CLOUD_READ_TIMEOUT_MS)
      : Promise.resolve(null),
  ]);
  if (seq !== readSeq || !sessionIsCurrent() || readKey('token') !== token) return;
  if (retryTimer) clearTimeout(retryTimer);
  retryTimer = null;
  if (primary.status === 'rejected') {
    failedReads++;
    loaded = true;
    notify();
    scheduleRetry();
    return;
  }
  failedReads = 0;
  // An answer that may predate a change made here (made meanwhile, or saved while the read was on its
  // way) would undo it, and the next save would store the undone record: read again once the saves
  // are done.
  if (readOverSaved && (savingAtStart || savesInFlight > 0 || localChanges !== changesAtStart)) {
    if (savesInFlight > 0) readAfterSaves = true;
    else void readFromServer(false);
    return;
  }
  const unsynced = ownUnsynced(getSessionToken());
  serverRead = true;
  loaded = true;
  const start = reset ? defaults() : record;
  const merged = mergeCopies(
    start,
    primary.value,
    cloudCopy.status === 'fulfilled' ? cloudCopy.value : null,
    unsynced?.prefs,
  );
  const changed = JSON.stringify(merged) !== JSON.stringify(record);
  record = merged;
  notify();
  if (changed || unsynced) void save(null);
}

function onSessionChanged() {
  if (retryTimer) clearTimeout(retryTimer);
  retryTimer = null;
  failedReads = 0;
  if (getSessionToken()) {
    loaded = false;
    serverRead = false;
    notify();
    void readFromServer(true);
  } else {
    readSeq++;
    record = defaults();
    serverRead = true;
    loaded = true;
    notify();
  }
}

// Starts the store for this window; returns the function that stops its listeners.
export function startPrefs(): () => void {
  const token = readKey('token');
  record = startRecord(readJson('ee_prefs'), defaults());
  serverRead = !token;
  loaded = !token;
  notify();
  if (token) void readFromServer(false);
  const refresh = () => void readFromServer(false);
  const focus = () => {
    if (isDesktop() && readKey('token') && Date.now() - lastRead >= FOCUS_READ_MS) refresh();
  };
  window.addEventListener(PREFS_REFRESH_EVENT, refresh);
  window.addEventListener(SESSION_CHANGED_EVENT, onSessionChanged);
  window.addEventListener('focus', focus);
  return () => {
    window.removeEventListener(PREFS_REFRESH_EVENT, refresh);
    window.removeEventListener(SESSION_CHANGED_EVENT, onSessionChanged);
    window.removeEventListener('focus', focus);
    if (retryTimer) clearTimeout(retryTimer);
  };
}
