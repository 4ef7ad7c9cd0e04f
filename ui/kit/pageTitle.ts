// The window title: "{page title} — Vesklar" when a page has a title, else "Vesklar"; set on the
// document and, inside the host, on the native window.
import { useEffect } from 'react';
import { hasHost, invoke } from '../core/host';

export function windowTitle(pageTitle?: string | null): string {
  return pageTitle ? `${pageTitle} — Vesklar` : 'Vesklar';
}

export function setWindowTitle(pageTitle?: string | null): void {
  const title = windowTitle(pageTitle);
  document.title = title;
  if (hasHost()) invoke('plugin:window|set_title', { title }).catch((e) => console.warn('set_title:', e));
}

export function usePageTitle(pageTitle?: string | null): void {
  useEffect(() => {
    setWindowTitle(pageTitle);
    return () => setWindowTitle(null);
  }, [pageTitle]);
}
