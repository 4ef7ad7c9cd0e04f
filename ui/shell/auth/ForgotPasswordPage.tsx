import { useState } from 'react';
import { authApi } from '../../core/api/auth';
import { ApiError } from '../../core/apiError';
import { currentLanguage, useT } from '../../core/i18n';
import { useAction } from '../../kit/useAction';
import { AuthCard, AuthForm, BackToLogin, FormError, LoginField } from './AuthCard';

export function ForgotPasswordPage() {
  const t = useT();
  const [login, setLogin] = useState('');
  const [result, setResult] = useState<{ sent: boolean; email: string } | null>(null);
  const { busy, error, run } = useAction();

  const submit = () =>
    void run(
      async () => {
        const answer = await authApi.forgotPassword(login.trim(), currentLanguage());
        setResult({ sent: answer?.mail === true, email: login.trim() });
      },
      (failure) =>
        failure instanceof ApiError && failure.code === 'rate_limited'
          ? t('register.errors.rate_limited')
          : t('login.connectionError'),
    );

  return (
    <AuthCard title={t('recover.title')}>
      {!result ? (
        <AuthForm onSubmit={submit} submitLabel={t('recover.submit')} submitDisabled={busy || !login.trim()}>
          <LoginField value={login} onChange={setLogin} />
          <FormError text={error} />
        </AuthForm>
      ) : result.sent ? (
        <div data-testid="recover-sent">
          <h2>{t('recover.sentTitle')}</h2>
          <p>{t('recover.sentText', { email: result.email })}</p>
        </div>
      ) : (
        <p data-testid="recover-nomail">{t('recover.noMail')}</p>
      )}
      <BackToLogin />
    </AuthCard>
  );
}
