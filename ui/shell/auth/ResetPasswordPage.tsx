import { useState } from 'react';
import { Link, useSearchParams } from 'react-router-dom';
import { authApi } from '../../core/api/auth';
import { ApiError } from '../../core/apiError';
import { useT } from '../../core/i18n';
import { AuthCard } from './AuthCard';

// Checked before any request: length first, then the repetition.
export function resetProblem(
  password: string,
  repeat: string,
): 'register.errors.weak_password' | 'recover.mismatch' | null {
  if (password.length < 8) return 'register.errors.weak_password';
  if (password !== repeat) return 'recover.mismatch';
  return null;
}

export function ResetPasswordPage() {
  const t = useT();
  const [params] = useSearchParams();
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const [error, setError] = useState('');
  const [done, setDone] = useState(false);
  const [busy, setBusy] = useState(false);

  return (
    <AuthCard title={t('recover.resetTitle')}>
      {done ? (
        <p data-testid="reset-done">{t('recover.resetDone')}</p>
      ) : (
        <form
          className="vk-form"
          onSubmit={async (e) => {
            e.preventDefault();
            const problem = resetProblem(password, repeat);
            if (problem) return setError(t(problem));
            setBusy(true);
            setError('');
            try {
              await authApi.resetPassword(params.get('token') ?? '', password);
              setDone(true);
            } catch (failure) {
              const code = failure instanceof ApiError ? failure.code : undefined;
              setError(
                code === 'invalid_token'
                  ? t('recover.invalidToken')
                  : code === 'weak_password'
                    ? t('register.errors.weak_password')
                    : t('login.connectionError'),
              );
            } finally {
              setBusy(false);
            }
          }}
        >
          <label>
            {t('recover.newPassword')}
            <input
              type="password"
              autoComplete="new-password"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          </label>
          <label>
            {t('recover.repeatPassword')}
            <input
              type="password"
              autoComplete="new-password"
              value={repeat}
              onChange={(e) => setRepeat(e.target.value)}
            />
          </label>
          {error && (
            <p className="vk-error" role="alert">
              {error}
            </p>
          )}
          <button type="submit" className="vk-primary" disabled={busy}>
            {t('recover.resetSubmit')}
          </button>
        </form>
      )}
      <p className="vk-links">
        <Link to="/login">{t('recover.backToLogin')}</Link>
      </p>
    </AuthCard>
  );
}
