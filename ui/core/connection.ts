// Connection state: whether the primary server answers, whether the cloud answers (desktop), and
// the renewal of the cloud token.
import { cloudBase, isLocalBackendReady, primaryBase } from './bases';
import { isDesktop } from './platform';
import { readKey, removeKey, writeKey } from './storage';
import { tokenPayload } from './tokens';

export const HEALTH_PROBE_MS = 15_000;
export const CLOUD_PROBE_MS = 60_000;
const CLOUD_PROBE_FRESH_MS = 30_000;
const CLOUD_PROBE_TIMEOUT_MS = 6_000;
const REFRESH_TIMEOUT_MS = 8_000;
const REFRESH_AFTER_S = 86_400;

let networkFailed = false;
let browserOffline = globalThis.navigator?.onLine === false;
let healthTimer: ReturnType<typeof setInterval> | null = null;
const listeners = new Set<() => void>();

function notify() {
  for (const l of listeners) l();
}

// The web view's offline signal speaks of the outside network. On the desktop the primary server
// is on 127.0.0.1 and keeps answering without one, so that signal must not make the client
// offline there.
export function isOffline(): boolean {
  if (networkFailed) return true;
  return browserOffline && !(isDesktop() && isLocalBackendReady());
}

export function onConnectionChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

async function probePrimary(): Promise<void> {
  try {
    const res = await fetch(`${primaryBase()}/api/health`, { cache: 'no-store' });
    if (res.ok) markNetworkOk();
  } catch {
    /* still unreachable: the next probe tries again */
  }
}

// One failed request marks the client offline, which holds every read until the server is seen
// again: it is asked at once, so that a single refused request while the server answers does not
// hold the reads until the next probe.
export function markNetworkFailed(): void {
  if (networkFailed) return;
  networkFailed = true;
  healthTimer ??= setInterval(() => void probePrimary(), HEALTH_PROBE_MS);
  notify();
  void probePrimary();
}

export function markNetworkOk(): void {
  if (healthTimer) clearInterval(healthTimer);
  healthTimer = null;
  if (!networkFailed) return;
  networkFailed = false;
  notify();
}

export function setBrowserOffline(offline: boolean): void {
  if (browserOffline === offline) return;
  browserOffline = offline;
  notify();
  if (!offline) void probePrimary();
}

// Test hook and sign-out: back to the state of a fresh start.
export function resetConnectionState(): void {
  markNetworkOk();
  browserOffline = globalThis.navigator?.onLine === false;
  cloudState = { reachable: null, at: 0 };
}

// ---- cloud reachability (desktop only) ----

export type CloudReachability = boolean | null; // null while the first probe runs
let cloudState: { reachable: CloudReachability; at: number } = { reachable: null, at: 0 };
let cloudProbe: Promise<CloudReachability> | null = null;
const cloudListeners = new Set<(r: CloudReachability) => void>();

export function cloudReachable(): CloudReachability {
  return cloudState.reachable;
}

export function onCloudChange(listener: (r: CloudReachability) => void): () => void {
  cloudListeners.add(listener);
  return () => cloudListeners.delete(listener);
}

export function probeCloud(force = false): Promise<CloudReachability> {
  if (!force && cloudState.at && Date.now() - cloudState.at < CLOUD_PROBE_FRESH_MS)
    return Promise.resolve(cloudState.reachable);
  cloudProbe ??= (async () => {
    let ok = false;
    try {
      const res = await fetch(`${cloudBase()}/api/health`, {
        cache: 'no-store',
        signal: AbortSignal.timeout(CLOUD_PROBE_TIMEOUT_MS),
      });
      ok = res.ok;
    } catch {
      ok = false;
    }
    cloudState = { reachable: ok, at: Date.now() };
    for (const l of cloudListeners) l(ok);
    if (ok) void refreshCloudToken();
    return ok;
  })().finally(() => (cloudProbe = null));
  return cloudProbe;
}

// ---- cloud token renewal ----

let refreshing: Promise<void> | null = null;

export function cloudTokenNeedsRefresh(token: string, nowMs: number): boolean {
  const iat = tokenPayload(token)?.iat;
  if (typeof iat !== 'number' || !Number.isFinite(iat)) return true;
  return nowMs / 1000 - iat >= REFRESH_AFTER_S;
}

export function refreshCloudToken(): Promise<void> {
  refreshing ??= (async () => {
    const sent = readKey('cloudToken');
    if (!sent || !readKey('localApiBase')) return;
    if (!cloudTokenNeedsRefresh(sent, Date.now())) return;
    try {
      const res = await fetch(`${cloudBase()}/api/auth/refresh`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${sent}` },
        signal: AbortSignal.timeout(REFRESH_TIMEOUT_MS),
      });
      // Only act when nobody replaced the token meanwhile.
      if (readKey('cloudToken') !== sent) return;
      if (res.ok) {
        const body = (await res.json().catch(() => null)) as { token?: unknown } | null;
        if (typeof body?.token === 'string' && readKey('cloudToken') === sent)
          writeKey('cloudToken', body.token);
      } else if (res.status === 401 || res.status === 403) {
        removeKey('cloudToken');
      }
    } catch {
      /* renewal failures are silent; the next probe tries again */
    }
  })().finally(() => (refreshing = null));
  return refreshing;
}

// Window wiring: offline/online signals; on the desktop the periodic cloud probe.
export function startConnectionWatch(): () => void {
  const offline = () => setBrowserOffline(true);
  const online = () => setBrowserOffline(false);
  window.addEventListener('offline', offline);
  window.addEventListener('online', online);
  let stopCloud = () => {};
  if (isDesktop()) {
    void probeCloud(true);
    const timer = setInterval(() => void probeCloud(true), CLOUD_PROBE_MS);
    const focus = () => void probeCloud();
    window.addEventListener('focus', focus);
    stopCloud = () => {
      clearInterval(timer);
      window.removeEventListener('focus', focus);
    };
  }
  return () => {
    window.removeEventListener('offline', offline);
    window.removeEventListener('online', online);
    stopCloud();
  };
}
