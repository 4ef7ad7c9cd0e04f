// The providers' own sign-in scripts, loaded on demand; each gives an identity token for a nonce.

const GOOGLE_SCRIPT = 'https://accounts.google.com/gsi/client';
const APPLE_SCRIPT = 'https://appleid.cdn-apple.com/appleauth/static/jsapi/appleid/1/en_US/appleid.auth.js';

interface GoogleIdentity {
  accounts: {
    id: {
      initialize(config: {
        client_id: string;
        nonce: string;
        callback: (response: { credential?: string }) => void;
      }): void;
      renderButton(parent: HTMLElement, options: Record<string, unknown>): void;
    };
  };
}

interface AppleIdentity {
  auth: {
    init(config: Record<string, unknown>): void;
    signIn(): Promise<{ authorization?: { id_token?: string }; user?: unknown }>;
  };
}

const loaded = new Map<string, Promise<void>>();

function loadScript(src: string): Promise<void> {
  let promise = loaded.get(src);
  if (!promise) {
    promise = new Promise<void>((resolve, reject) => {
      const script = document.createElement('script');
      script.src = src;
      script.async = true;
      script.onload = () => resolve();
      script.onerror = () => {
        loaded.delete(src);
        reject(new Error(`could not load ${src}`));
      };
      document.head.appendChild(script);
    });
    loaded.set(src, promise);
  }
  return promise;
}

// Draws Google's button into `parent`; `onToken` gets each identity token issued for `nonce`.
export async function renderGoogleButton(
  parent: HTMLElement,
  clientId: string,
  nonce: string,
  onToken: (idToken: string) => void,
): Promise<void> {
  await loadScript(GOOGLE_SCRIPT);
  const google = (window as unknown as { google?: GoogleIdentity }).google;
  if (!google) throw new Error('Google sign-in is not available');
  google.accounts.id.initialize({
    client_id: clientId,
    nonce,
    callback: (response) => {
      if (response.credential) onToken(response.credential);
    },
  });
  parent.replaceChildren();
  google.accounts.id.renderButton(parent, {
    type: 'standard',
    theme: 'outline',
    size: 'large',
    text: 'signin_with',
  });
}

// Opens Apple's sign-in window; gives the identity token and the user object Apple sends the first time.
export async function appleSignIn(
  clientId: string,
  redirectURI: string,
  nonce: string,
): Promise<{ idToken: string; user?: unknown }> {
  await loadScript(APPLE_SCRIPT);
  const apple = (window as unknown as { AppleID?: AppleIdentity }).AppleID;
  if (!apple) throw new Error('Apple sign-in is not available');
  apple.auth.init({ clientId, scope: 'name email', redirectURI, usePopup: true, nonce });
  const answer = await apple.auth.signIn();
  const idToken = answer.authorization?.id_token;
  if (!idToken) throw { error: 'no_token' };
  return { idToken, user: answer.user };
}
