// Links and new windows: web addresses open in the system's browser on the desktop; in-app paths
// stay inside the application.
import { invoke } from './host';
import { cloudBase } from './bases';
import { isDesktop, mobileShell } from './platform';

const WEB = /^https?:\/\//i;
export const isInAppPath = (url: string) => url.startsWith('/') && !url.startsWith('//');

export async function openExternal(url: string): Promise<void> {
  if (isDesktop()) {
    try {
      await invoke('plugin:opener|open_url', { url });
      return;
    } catch (e) {
      console.warn('open_url:', e);
    }
  }
  const shell = mobileShell() as { openBrowser?: (u: string) => void } | null;
  if (shell?.openBrowser) return shell.openBrowser(url);
  browserOpen(url, '_blank', 'noopener,noreferrer');
}

let navigateInApp: (path: string) => void = (path) => window.location.assign(path);
export function setInAppNavigator(fn: (path: string) => void) {
  navigateInApp = fn;
}

// The web view's own window opening, kept before the rule below replaces it.
let browserOpen: typeof window.open = (...args) => window.open(...args);

export function installWindowOpenRule(): void {
  const original = window.open.bind(window);
  browserOpen = original;
  window.open = ((url?: string | URL, target?: string, features?: string) => {
    const text = url === undefined ? '' : String(url);
    if (WEB.test(text)) {
      void openExternal(text);
      return null;
    }
    const opened = original(url, target, features);
    if (!opened && isInAppPath(text)) navigateInApp(text);
    return opened;
  }) as typeof window.open;
}

// The window has no tabs: "Open in a new tab" is offered only in a browser.
export const canOpenInNewTab = (): boolean => !isDesktop();

// The address "Copy link" gives for an in-app path, one that works outside this page: in a browser
// the page's own; in the desktop window (whose addresses lead nowhere outside it) the cloud's, for
// something synchronised there (`cloudPath`). Null when there is none, and the entry is not offered.
export function shareableLink(path: string, cloudPath?: string | null): string | null {
  if (!isDesktop()) return `${window.location.origin}${path}`;
  return cloudPath ? `${cloudBase()}${cloudPath}` : null;
}

// A `return` address that may be offered as "Back to training": a path of the training screens only,
// so that a crafted link cannot lead out of the application or to another page.
export function trainingReturn(raw: string | null | undefined): string | null {
  if (!raw || raw.startsWith('//') || raw.includes('\\')) return null;
  return /^\/training(\/|\?|$)/.test(raw) ? raw : null;
}
