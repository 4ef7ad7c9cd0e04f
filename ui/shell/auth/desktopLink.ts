// Signing in on the desktop through the system browser: the browser signs in on the cloud and
// approves a state; the app proves it made that state with the verifier and claims the cloud token.
import { authApi } from '../../core/api/auth';
import { ApiError } from '../../core/apiError';
import { cloudBase } from '../../core/bases';

export const CLAIM_EVERY_MS = 2000;
export const CLAIM_FOR_MS = 600_000;

function base64url(bytes: Uint8Array): string {
  let text = '';
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export async function makeVerifier(): Promise<{ verifier: string; state: string }> {
  const verifier = base64url(crypto.getRandomValues(new Uint8Array(32)));
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier)));
  const state = [...digest].map((b) => b.toString(16).padStart(2, '0')).join('');
  return { verifier, state };
}

export const desktopLinkUrl = (state: string) => `${cloudBase()}/desktop-login?s=${state}`;

export class TimedOut extends Error {}

// Claims every 2 s until a token comes, the wait is cancelled, or ten minutes pass.
export async function claimCloudToken(
  verifier: string,
  signal: AbortSignal,
  claim: (v: string) => Promise<{ status: number; token?: string }> = authApi.desktopLinkClaim,
  now: () => number = Date.now,
): Promise<string> {
  const started = now();
  for (;;) {
    await new Promise<void>((resolve, reject) => {
      const timer = setTimeout(resolve, CLAIM_EVERY_MS);
      signal.addEventListener('abort', () => {
        clearTimeout(timer);
        reject(new DOMException('cancelled', 'AbortError'));
      });
    });
    if (now() - started >= CLAIM_FOR_MS) throw new TimedOut();
    try {
      const answer = await claim(verifier);
      if (signal.aborted) throw new DOMException('cancelled', 'AbortError');
      if (answer.token) return answer.token;
    } catch (e) {
      if (e instanceof ApiError || (e instanceof DOMException && e.name === 'AbortError')) throw e;
      // a transport failure: keep waiting
    }
  }
}
