// The desktop update checker: when to look, what to offer, the download's progress, stopping the
// local server before the package replaces the application, and the restart.
import { ensureLocalBackend } from '../core/boot';
import { readJson, readKey, writeKey } from '../core/storage';
import { hasHost, invoke, listen } from '../core/host';

export type UpdateStatus = 'idle' | 'checking' | 'current' | 'downloading' | 'installing' | 'ready' | 'error';
export type CheckMode = 'startup' | 'periodic' | 'manual';

export interface UpdateRecord {
  version: string;
  body?: string | null;
  date?: string | null;
  currentVersion?: string;
}

export interface UpdateState {
  offered: string | null;
  notes: string | null;
  status: UpdateStatus;
  percent: number | null;
  error: string | null;
  downloaded: boolean;
  busy: boolean;
  hidden: boolean;
}

export interface Updater {
  check(): Promise<UpdateRecord | null>;
  downloadAndInstall(onProgress: (event: ProgressEvent) => void): Promise<void>;
  startLocalBackend(): Promise<unknown>;
  restart(): Promise<void>;
}

export type ProgressEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export const CHECK_EVERY_MS = 360 * 60_000;
export const UPDATE_CHECKED_EVENT = 'vesklar:update-checked';
export const CHECK_UPDATE_EVENT = 'vesklar:check-update';

export interface LastCheck {
  at: string;
  latest: string | null;
}
export function lastCheck(): LastCheck | null {
  const record = readJson<LastCheck>('desktopUpdateLastCheck');
  return record && typeof record.at === 'string' ? record : null;
}
export const autoUpdateOn = () => readKey('desktopAutoUpdate') === '1';

// Notes that only repeat the product name and version say nothing.
export function releaseNotes(update: UpdateRecord): string | null {
  const body = update.body ?? '';
  return !body || body === `Vesklar ${update.version}` ? null : body;
}

export class UpdateChecker {
  state: UpdateState = {
    offered: null,
    notes: null,
    status: 'idle',
    percent: null,
    error: null,
    downloaded: false,
    busy: false,
    hidden: false,
  };
  private pending: UpdateRecord | null = null;
  private listeners = new Set<() => void>();

  constructor(
    private readonly updater: Updater,
    private readonly inHost: () => boolean = hasHost,
  ) {}

  subscribe(l: () => void): () => void {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }
  private set(next: Partial<UpdateState>) {
    this.state = { ...this.state, ...next };
    for (const l of this.listeners) l();
  }

  async check(mode: CheckMode): Promise<void> {
    if (!this.inHost() || this.state.busy) return;
    if (mode !== 'manual' && this.state.downloaded) return;
    this.set({ busy: true, ...(mode === 'manual' ? { status: 'checking' as const, hidden: false } : {}) });
    let found: UpdateRecord | null = null;
    try {
      found = await this.updater.check();
      writeKey(
        'desktopUpdateLastCheck',
        JSON.stringify({ at: new Date().toISOString(), latest: found?.version ?? null }),
      );
      window.dispatchEvent(new CustomEvent(UPDATE_CHECKED_EVENT));
      if (this.pending && found?.version !== this.pending.version) this.set({ downloaded: false });
      this.pending = found;
      if (!found) {
        this.set({ status: mode === 'manual' ? 'current' : 'idle', offered: null, notes: null });
        return;
      }
      const notes = releaseNotes(found);
      if (autoUpdateOn()) {
        this.set({ offered: found.version, notes, hidden: false });
        // The bridge downloads and installs in one step, so every automatic mode installs now
        // when the app opens, and otherwise offers the restart.
        if (mode === 'startup') await this.installNow();
        else this.set({ status: 'idle' });
      } else if (mode === 'manual' || found.version !== readKey('desktopUpdateDismissed', 'session')) {
        this.set({ offered: found.version, notes, status: 'idle', hidden: false });
      } else {
        this.pending = null;
        this.set({ offered: null, notes: null, status: 'idle' });
      }
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      if (mode === 'manual' || found) this.set({ status: 'error', error: message });
      else console.warn("No s'han pogut comprovar les actualitzacions", e);
    } finally {
      this.set({ busy: false });
    }
  }

  // The host downloads the package, stops the local server and replaces the application in one
  // step; the user keeps working during the download. A failure brings the local server back.
  private async installNow(): Promise<void> {
    let total = 0;
    let got = 0;
    this.set({ status: 'downloading', percent: null });
    try {
      await this.updater.downloadAndInstall((p) => {
        if (p.event === 'Started') total = p.data?.contentLength ?? 0;
        else if (p.event === 'Progress') {
          got += p.data.chunkLength;
          if (total > 0) this.set({ percent: Math.min(100, Math.round((got / total) * 100)) });
        } else this.set({ downloaded: true, status: 'installing' });
      });
    } catch (e) {
      await this.updater.startLocalBackend();
      throw e;
    }
    await this.updater.restart();
  }

  async install(): Promise<void> {
    if (this.state.busy || !this.pending) return;
    this.set({ busy: true });
    try {
      await this.installNow();
    } catch (e) {
      this.set({ status: 'error', error: e instanceof Error ? e.message : String(e) });
    } finally {
      this.set({ busy: false });
    }
  }

  later(): void {
    if (this.state.status === 'ready') return this.set({ hidden: true });
    if (this.state.offered) writeKey('desktopUpdateDismissed', this.state.offered, 'session');
    this.pending = null;
    this.set({ offered: null, notes: null, downloaded: false, hidden: true, status: 'idle' });
  }
}

export const hostUpdater: Updater = {
  check: () => invoke<UpdateRecord | null>('plugin:updater|check'),
  async downloadAndInstall(onProgress) {
    const stop = await listen<ProgressEvent>('updater-progress', (e) => onProgress(e.payload));
    try {
      await invoke('plugin:updater|download_and_install');
    } finally {
      stop();
    }
  },
  startLocalBackend: () => ensureLocalBackend(),
  restart: () => invoke('plugin:process|restart'),
};
