// Start-up on the desktop: find or start the local server before the interface is drawn.
import { invoke } from './host';
import { isDesktop } from './platform';
import { readKey, removeKey, writeKey } from './storage';

export async function ensureLocalBackend(): Promise<string | null> {
  try {
    const base = await invoke<string>('ensure_local_backend');
    writeKey('localApiBase', base);
    removeKey('localBackendFailed');
    return base;
  } catch (e) {
    console.error('backend local:', e instanceof Error ? e.message : e);
    // The stored token belonged to the local server; the cloud now acts as the primary server.
    if (readKey('localBackendFailed') !== '1') removeKey('token');
    writeKey('localBackendFailed', '1');
    return null;
  }
}

export function dropObsoleteConnectionMode(): void {
  const mode = readKey('connectionMode');
  if (mode === null) return;
  removeKey('connectionMode');
  if (mode === 'cloud') removeKey('token');
}

export async function prepareStart(installLinks: () => void): Promise<void> {
  if (!isDesktop()) return;
  installLinks();
  dropObsoleteConnectionMode();
  await ensureLocalBackend();
}
