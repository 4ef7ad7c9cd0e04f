// The browser side of the desktop sign-in: the signed-in web user approves the state the app made.
import { useState } from 'react';
import { Navigate, useLocation, useSearchParams } from 'react-router-dom';
import { authApi } from '../../core/api/auth';
import { useAuth } from '../../core/AuthProvider';
import { useT } from '../../core/i18n';
import { useAction } from '../../kit/useAction';
import { AuthCard } from './AuthCard';
import { isDesktopLinkState } from './nextPath';

export function DesktopLoginPage() {
  const t = useT();
  const { user, loading, logout } = useAuth();
  const [params] = useSearchParams();
  const location = useLocation();
  const [status, setStatus] = useState<'ask' | 'done' | 'error'>('ask');
  const { busy, run } = useAction();
  const state = params.get('s');

  if (!isDesktopLinkState(state))
    return (
      <AuthCard title={t('desktopLink.badTitle')} picker={false}>
        <p data-testid="desktop-link-bad">{t('desktopLink.badText')}</p>
      </AuthCard>
    );
  if (loading) return null;
  if (!user)
    return <Navigate to={`/login?next=${encodeURIComponent(location.pathname + location.search)}`} replace />;
  if (status === 'done')
    return (
      <AuthCard title={t('desktopLink.doneTitle')} picker={false}>
        <p>{t('desktopLink.doneText')}</p>
      </AuthCard>
    );
  return (
    <AuthCard title={t('desktopLink.title')} picker={false}>
      <p>{t('desktopLink.text', { who: user.displayName || user.username, email: user.email })}</p>
      <p className="vk-warning">{t('desktopLink.warning')}</p>
      {status === 'error' && (
        <p className="vk-error" role="alert">
          {t('desktopLink.error')}
        </p>
      )}
      <div className="vk-actions">
        <button
          type="button"
          className="vk-primary"
          disabled={busy}
          onClick={() =>
            void run(
              async () => {
                await authApi.desktopLinkApprove(state);
                setStatus('done');
              },
              () => {
                setStatus('error');
                return '';
              },
            )
          }
        >
          {t('desktopLink.approve')}
        </button>
        <button type="button" className="vk-link" onClick={logout}>
          {t('desktopLink.otherAccount')}
        </button>
      </div>
    </AuthCard>
  );
}
