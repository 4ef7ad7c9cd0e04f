import { useEffect, useRef, useState } from 'react';
import { authApi } from '../../core/api/auth';
import { useT } from '../../core/i18n';
import { isDesktop, mobileShell } from '../../core/platform';
import {
  NONCE_REFRESH_MS,
  announcedProviders,
  appleName,
  isAppleCancel,
  providerCredential,
  showsProviderButtons,
  type AnnouncedProvider,
  type ProviderName,
} from './oauth';
import { appleSignIn, renderGoogleButton } from './providerScripts';

export type ProviderCredential = ReturnType<typeof providerCredential>;

// Read once per page life: the configuration does not change while the page is open.
let providersOnce: Promise<AnnouncedProvider[]> | null = null;
function loadProviders(): Promise<AnnouncedProvider[]> {
  providersOnce ??= authApi
    .oauthProviders()
    .then((answer) => announcedProviders(answer, window.location.origin))
    .catch(() => []);
  return providersOnce;
}

// A nonce from the server, renewed every nine minutes and after each use.
function useNonce(enabled: boolean): [string | null, () => void] {
  const [nonce, setNonce] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    const fetchNonce = () =>
      authApi
        .oauthNonce()
        .then((answer) => live && setNonce(answer.nonce))
        .catch(() => live && setNonce(null));
    void fetchNonce();
    const timer = setInterval(() => void fetchNonce(), NONCE_REFRESH_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [enabled, round]);
  return [nonce, () => setRound((n) => n + 1)];
}

function GoogleButton({
  provider,
  nonce,
  onToken,
}: {
  provider: AnnouncedProvider;
  nonce: string;
  onToken: (idToken: string) => void;
}) {
  const t = useT();
  // Google draws its own button into this element, which React leaves alone.
  const box = useRef<HTMLDivElement>(null);
  const [state, setState] = useState<'loading' | 'ready' | 'failed'>('loading');
  const latest = useRef(onToken);
  useEffect(() => {
    latest.current = onToken;
  });
  useEffect(() => {
    if (!box.current) return;
    renderGoogleButton(box.current, provider.clientId, nonce, (token) => latest.current(token)).then(
      () => setState('ready'),
      () => setState('failed'),
    );
  }, [provider.clientId, nonce]);
  return (
    <div className="vk-oauth-google" data-testid="oauth-google">
      {state !== 'ready' && (
        <button type="button" className="vk-wide" disabled>
          {t(state === 'failed' ? 'auth.oauth.unavailable' : 'auth.oauth.google')}
        </button>
      )}
      <div ref={box} />
    </div>
  );
}

// The Google and Apple buttons, for the providers the server announces; only in a plain browser.
export function OAuthButtons({
  onCredential,
  onError,
}: {
  onCredential: (provider: ProviderName, credential: ProviderCredential) => Promise<void>;
  onError: (text: string) => void;
}) {
  const t = useT();
  const plainBrowser = showsProviderButtons(isDesktop(), mobileShell() !== null);
  const [providers, setProviders] = useState<AnnouncedProvider[]>([]);
  const [nonce, renewNonce] = useNonce(plainBrowser && providers.length > 0);

  useEffect(() => {
    if (!plainBrowser) return;
    let live = true;
    void loadProviders().then((list) => live && setProviders(list));
    return () => {
      live = false;
    };
  }, [plainBrowser]);

  if (!plainBrowser || providers.length === 0) return null;

  const use = async (provider: ProviderName, idToken: string, usedNonce: string, name?: string) => {
    renewNonce();
    await onCredential(provider, providerCredential(idToken, usedNonce, name));
  };

  return (
    <div className="vk-oauth" data-testid="oauth-buttons">
      {providers.map((provider) =>
        provider.name === 'google' ? (
          nonce && (
            <GoogleButton
              key="google"
              provider={provider}
              nonce={nonce}
              onToken={(idToken) => void use('google', idToken, nonce)}
            />
          )
        ) : (
          <button
            key="apple"
            type="button"
            className="vk-wide"
            data-testid="oauth-apple"
            disabled={!nonce}
            onClick={() => {
              if (!nonce) return;
              onError('');
              appleSignIn(provider.clientId, provider.redirectURI ?? '', nonce).then(
                ({ idToken, user }) => void use('apple', idToken, nonce, appleName(user)),
                (failure: unknown) => {
                  if (!isAppleCancel(failure)) onError(t('login.errors.apple_failed'));
                },
              );
            }}
          >
            {t('auth.oauth.apple')}
          </button>
        ),
      )}
      <div className="vk-separator">{t('login.oauth.orEmail')}</div>
    </div>
  );
}
