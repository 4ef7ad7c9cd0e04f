import { isDesktop } from './platform';
import { readKey } from './storage';

// The maker's cloud server. A build may name it (VITE_VESKLAR_CLOUD_URL); otherwise the desktop uses
// the cloud-mode server that `make run` starts on loopback, and a browser page the server that
// served it.
export const DESKTOP_CLOUD_DEFAULT = 'http://127.0.0.1:3299';

export function builtInCloudUrl(): string {
  const configured = import.meta.env?.VITE_VESKLAR_CLOUD_URL as string | undefined;
  if (configured) return configured.replace(/\/+$/, '');
  const origin = globalThis.location?.origin;
  if (!isDesktop() && origin && /^https?:/.test(origin)) return origin;
  return DESKTOP_CLOUD_DEFAULT;
}

export function isLocalBackendReady(): boolean {
  return !!readKey('localApiBase') && readKey('localBackendFailed') !== '1';
}

export function cloudBase(): string {
  return readKey('serverUrl') || builtInCloudUrl();
}

export function primaryBase(): string {
  return isLocalBackendReady() ? (readKey('localApiBase') as string) : cloudBase();
}
