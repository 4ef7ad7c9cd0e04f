import { useEffect, useRef, useState } from 'react';
import { Link, useNavigate, useSearchParams } from 'react-router-dom';
import { useAuth } from '../../core/AuthProvider';
import { useT } from '../../core/i18n';
import { openExternal } from '../../core/links';
import { isDesktop } from '../../core/platform';
import { errorText } from '../../kit/errorText';
import { useAction } from '../../kit/useAction';
import { AuthCard, AuthForm, FormError, LoginField } from './AuthCard';
import { OAuthButtons } from './OAuthButtons';
import { TimedOut, claimCloudToken, desktopLinkUrl, makeVerifier } from './desktopLink';
import { safeNext, withNext } from './nextPath';

function DesktopLink({ onError }: { onError: (text: string) => void }) {
  const t = useT();
  const { loginWithCloudToken } = useAuth();
  const navigate = useNavigate();
  const [waitingUrl, setWaitingUrl] = useState<string | null>(null);
  const wait = useRef<AbortController | null>(null);

  useEffect(() => () => wait.current?.abort(), []);

  const start = async () => {
    wait.current?.abort();
    const controller = new AbortController();
    wait.current = controller;
    onError('');
    const { verifier, state } = await makeVerifier();
    const url = desktopLinkUrl(state);
    await openExternal(url);
    setWaitingUrl(url);
    try {
      const cloudToken = await claimCloudToken(verifier, controller.signal);
      await loginWithCloudToken(cloudToken);
      navigate('/', { replace: true });
    } catch (e) {
      if (controller.signal.aborted) return;
      setWaitingUrl(null);
      onError(e instanceof TimedOut ? t('login.desktopLink.timeout') : errorText(e, 'login.errors'));
    }
  };

  if (waitingUrl)
    return (
      <div className="vk-panel" data-testid="desktop-link-waiting">
        <strong>{t('login.desktopLink.waiting')}</strong>
        <p className="vk-hint">{t('login.desktopLink.waitingHint')}</p>
        <div className="vk-actions">
          <button type="button" onClick={() => void openExternal(waitingUrl)}>
            {t('login.desktopLink.reopen')}
          </button>
          <button
            type="button"
            onClick={() => {
              wait.current?.abort();
              setWaitingUrl(null);
            }}
          >
            {t('common.cancel')}
          </button>
        </div>
      </div>
    );
  return (
    <>
      <button type="button" className="vk-wide" onClick={() => void start()}>
        {t('login.desktopLink.button')}
      </button>
      <div className="vk-separator">{t('login.oauth.orEmail')}</div>
    </>
  );
}

export function LoginPage() {
  const t = useT();
  const { login, loginWithProvider } = useAuth();
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const [name, setName] = useState('');
  const [password, setPassword] = useState('');
  const [show, setShow] = useState(false);
  const { busy, error, setError, run } = useAction();

  return (
    <AuthCard title={t('login.title')} titled={false}>
      {isDesktop() && <DesktopLink onError={setError} />}
      <OAuthButtons
        onError={setError}
        onCredential={(provider, credential) =>
          run(
            async () => {
              await loginWithProvider(provider, credential);
              navigate(safeNext(params.get('next')), { replace: true });
            },
            (failure) => errorText(failure, 'login.errors'),
          )
        }
      />
      <AuthForm
        submitLabel={t('login.submit')}
        submitDisabled={busy}
        onSubmit={() =>
          void run(
            async () => {
              await login(name, password);
              navigate(safeNext(params.get('next')), { replace: true });
            },
            (failure) => errorText(failure, 'login.errors'),
          )
        }
      >
        <LoginField value={name} onChange={setName} />
        <label>
          {t('login.password')}
          <span className="vk-inline">
            <input
              name="password"
              type={show ? 'text' : 'password'}
              autoComplete="current-password"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
            <button type="button" onClick={() => setShow(!show)} aria-pressed={show}>
              {t(show ? 'login.hide' : 'login.show')}
            </button>
          </span>
        </label>
        <FormError text={error} testId="form-error" />
      </AuthForm>
      <p className="vk-links">
        <Link to="/forgot-password">{t('login.forgot')}</Link>
        <Link to={withNext('/register', params.get('next'))}>{t('login.register')}</Link>
      </p>
    </AuthCard>
  );
}
