import { useState } from 'react';
import { useSearchParams } from 'react-router-dom';
import { authApi } from '../../core/api/auth';
import { ApiError } from '../../core/apiError';
import { useT } from '../../core/i18n';
import { useAction } from '../../kit/useAction';
import { AuthCard, AuthForm, BackToLogin, FormError } from './AuthCard';

// Checked before any request: length first, then the repetition.
export function resetProblem(
  password: string,
  repeat: string,
): 'register.errors.weak_password' | 'recover.mismatch' | null {
  if (password.length < 8) return 'register.errors.weak_password';
  if (password !== repeat) return 'recover.mismatch';
  return null;
}

const FAILURES: Record<string, string> = {
  invalid_token: 'recover.invalidToken',
  weak_password: 'register.errors.weak_password',
};

export function ResetPasswordPage() {
  const t = useT();
  const [params] = useSearchParams();
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const [done, setDone] = useState(false);
  const { busy, error, setError, run } = useAction();

  const submit = () => {
    const problem = resetProblem(password, repeat);
    if (problem) return setError(t(problem));
    void run(
      async () => {
        await authApi.resetPassword(params.get('token') ?? '', password);
        setDone(true);
      },
      (failure) =>
        t(FAILURES[(failure instanceof ApiError && failure.code) || ''] ?? 'login.connectionError'),
    );
  };

  return (
    <AuthCard title={t('recover.resetTitle')}>
      {done ? (
        <p data-testid="reset-done">{t('recover.resetDone')}</p>
      ) : (
        <AuthForm onSubmit={submit} submitLabel={t('recover.resetSubmit')} submitDisabled={busy}>
          {(
            [
              ['recover.newPassword', password, setPassword],
              ['recover.repeatPassword', repeat, setRepeat],
            ] as const
          ).map(([label, value, set]) => (
            <label key={label}>
              {t(label)}
              <input
                type="password"
                autoComplete="new-password"
                value={value}
                onChange={(e) => set(e.target.value)}
              />
            </label>
          ))}
          <FormError text={error} />
        </AuthForm>
      )}
      <BackToLogin />
    </AuthCard>
  );
}
