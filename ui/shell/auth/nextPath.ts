// Where to go after signing in: only a shared-game page or the desktop link page, never elsewhere.
export function safeNext(next: string | null): string {
  if (!next) return '/';
  if (/^\/shared\/[A-Za-z0-9_-]+$/.test(next)) return next;
  if (/^\/desktop-login\?s=[0-9a-f]{64}$/.test(next)) return next;
  return '/';
}

export const isDesktopLinkState = (s: string | null): s is string => !!s && /^[0-9a-f]{64}$/.test(s);
