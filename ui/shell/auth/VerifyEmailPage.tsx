import { useEffect, useRef, useState } from 'react';
import { Link, useSearchParams } from 'react-router-dom';
import { authApi } from '../../core/api/auth';
import { useAuth } from '../../core/AuthProvider';
import { useT } from '../../core/i18n';
import { AuthCard } from './AuthCard';

export function VerifyEmailPage() {
  const t = useT();
  const { user, patchUser } = useAuth();
  const [params] = useSearchParams();
  const [state, setState] = useState<'verifying' | 'verified' | 'bad'>('verifying');
  const asked = useRef(false);

  useEffect(() => {
    if (asked.current) return;
    asked.current = true;
    authApi.verifyEmail(params.get('token') ?? '').then(
      () => {
        setState('verified');
        patchUser({ emailVerified: true });
      },
      () => setState('bad'),
    );
  }, [params, patchUser]);

  return (
    <AuthCard title={t('recover.verifyTitle')} picker={false}>
      <p data-testid={`verify-${state}`}>
        {t(
          state === 'verifying'
            ? 'recover.verifying'
            : state === 'verified'
              ? 'recover.verified'
              : 'recover.verifyBad',
        )}
      </p>
      {state !== 'verifying' && <Link to={user ? '/' : '/login'}>{t('recover.continue')}</Link>}
    </AuthCard>
  );
}
