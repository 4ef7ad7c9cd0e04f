import { useState } from 'react';
import { Link } from 'react-router-dom';
import { authApi } from '../../core/api/auth';
import { ApiError } from '../../core/apiError';
import { currentLanguage, useT } from '../../core/i18n';
import { AuthCard } from './AuthCard';

export function ForgotPasswordPage() {
  const t = useT();
  const [login, setLogin] = useState('');
  const [result, setResult] = useState<{ sent: boolean; email: string } | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);

  return (
    <AuthCard title={t('recover.title')}>
      {result ? (
        result.sent ? (
          <div data-testid="recover-sent">
            <h2>{t('recover.sentTitle')}</h2>
            <p>{t('recover.sentText', { email: result.email })}</p>
          </div>
        ) : (
          <p data-testid="recover-nomail">{t('recover.noMail')}</p>
        )
      ) : (
        <form
          className="vk-form"
          onSubmit={async (e) => {
            e.preventDefault();
            setBusy(true);
            setError('');
            try {
              const answer = await authApi.forgotPassword(login.trim(), currentLanguage());
              setResult({ sent: answer?.mail === true, email: login.trim() });
            } catch (failure) {
              setError(
                failure instanceof ApiError && failure.code === 'rate_limited'
                  ? t('register.errors.rate_limited')
                  : t('login.connectionError'),
              );
            } finally {
              setBusy(false);
            }
          }}
        >
          <label>
            {t('login.user')}
            <input
              name="login"
              autoComplete="username"
              value={login}
              onChange={(e) => setLogin(e.target.value)}
            />
          </label>
          {error && (
            <p className="vk-error" role="alert">
              {error}
            </p>
          )}
          <button type="submit" className="vk-primary" disabled={busy || !login.trim()}>
            {t('recover.submit')}
          </button>
        </form>
      )}
      <p className="vk-links">
        <Link to="/login">{t('recover.backToLogin')}</Link>
      </p>
    </AuthCard>
  );
}
