// Rules of the Google and Apple buttons in a plain browser: which providers to show, the nonce's
// life, the Apple redirect address and name, and which Apple failures are the user's own choice.

export type ProviderName = 'google' | 'apple';

export interface ProvidersAnswer {
  google?: { clientId?: unknown };
  apple?: { clientId?: unknown; redirectURI?: unknown };
}

export interface AnnouncedProvider {
  name: ProviderName;
  clientId: string;
  redirectURI?: string;
}

// The page asks for a fresh nonce this often (the server keeps one for ten minutes) and after each use.
export const NONCE_REFRESH_MS = 540000;

const isText = (v: unknown): v is string => typeof v === 'string' && v.trim() !== '';

// The providers the server announces with a usable client id, Google first.
export function announcedProviders(answer: unknown, pageOrigin: string): AnnouncedProvider[] {
  if (!answer || typeof answer !== 'object') return [];
  const { google, apple } = answer as ProvidersAnswer;
  const out: AnnouncedProvider[] = [];
  if (google && isText(google.clientId)) out.push({ name: 'google', clientId: google.clientId });
  if (apple && isText(apple.clientId))
    out.push({
      name: 'apple',
      clientId: apple.clientId,
      redirectURI: isText(apple.redirectURI) ? apple.redirectURI : `${pageOrigin}/login`,
    });
  return out;
}

// Only a plain browser shows the buttons: the desktop uses the desktop link, mobile shells their own.
export function showsProviderButtons(desktop: boolean, mobileShell: boolean): boolean {
  return !desktop && !mobileShell;
}

// Apple gives the name once, at the first sign-in: first and last name joined.
export function appleName(user: unknown): string | undefined {
  const name = (user as { name?: { firstName?: unknown; lastName?: unknown } } | undefined)?.name;
  if (!name) return undefined;
  const joined = [name.firstName, name.lastName]
    .filter(isText)
    .map((part) => part.trim())
    .join(' ');
  return joined || undefined;
}

// Closing or cancelling Apple's window is no error to show.
export function isAppleCancel(failure: unknown): boolean {
  const code = (failure as { error?: unknown } | undefined)?.error;
  return code === 'popup_closed_by_user' || code === 'user_cancelled_authorize';
}

// The credential sent to the server.
export function providerCredential(
  idToken: string,
  nonce: string,
  name?: string,
): { idToken: string; nonce: string; name?: string } {
  return name ? { idToken, nonce, name } : { idToken, nonce };
}
