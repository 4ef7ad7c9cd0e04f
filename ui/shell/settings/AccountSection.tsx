import { useAuth } from '../../core/AuthProvider';
import { useT } from '../../core/i18n';
import { useSignOut } from '../useSignOut';
import { BlockedUsers } from './BlockedUsers';

export function AccountSection() {
  const t = useT();
  const { user } = useAuth();
  const signOut = useSignOut();
  if (!user) return null;
  return (
    <div className="vk-panel" data-testid="account-section">
      <dl className="vk-facts">
        <dt>{t('settings.account.username')}</dt>
        <dd>{user.username}</dd>
        <dt>{t('settings.account.email')}</dt>
        <dd>
          {user.email}
          {user.emailVerified === false && (
            <span className="vk-hint"> {t('settings.account.unverified')}</span>
          )}
        </dd>
        {user.displayName && (
          <>
            <dt>{t('settings.account.displayName')}</dt>
            <dd>{user.displayName}</dd>
          </>
        )}
      </dl>
      <button type="button" onClick={signOut}>
        {t('nav.logout')}
      </button>
      <BlockedUsers />
    </div>
  );
}
