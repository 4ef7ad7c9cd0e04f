// Where to go after signing in: only a shared-game page, a coach's invitation or the desktop link page,
// never elsewhere.
export function safeNext(next: string | null): string {
  if (!next) return '/';
  if (/^\/shared\/[A-Za-z0-9_-]+$/.test(next)) return next;
  if (/^\/join\/[A-Z2-9]{8}$/.test(next)) return next;
  if (/^\/desktop-login\?s=[0-9a-f]{64}$/.test(next)) return next;
  return '/';
}

export const isDesktopLinkState = (s: string | null): s is string => !!s && /^[0-9a-f]{64}$/.test(s);

// The address of a sign-in or sign-up page that comes back to `next` afterwards.
export const withNext = (page: '/login' | '/register', next: string | null): string =>
  next && safeNext(next) === next ? `${page}?next=${encodeURIComponent(next)}` : page;
