// The service worker is registered once the user keeps a collection in this browser, so that the
// interface opens again without a connection. Never on the desktop (its pages are built in) nor in
// development builds (no worker is built there).
import { isDesktop } from '../platform';

let registered = false;

export function registerServiceWorker(): void {
  if (registered || isDesktop() || !import.meta.env?.PROD) return;
  if (typeof navigator === 'undefined' || !('serviceWorker' in navigator)) return;
  if (!/^https?:$/.test(globalThis.location?.protocol ?? '')) return;
  registered = true;
  navigator.serviceWorker.register('/sw.js', { scope: '/' }).catch(() => {
    registered = false; // tried again at the next change of the store
  });
}
