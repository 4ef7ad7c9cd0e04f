import { useT } from '../../core/i18n';
import { AuthCard } from './AuthCard';

// What the application keeps about its users; the sign-up form links here.
export function PrivacyPage() {
  const t = useT();
  return (
    <AuthCard title={t('privacy.title')}>
      <p>{t('privacy.stored')}</p>
      <p>{t('privacy.use')}</p>
      <p>{t('privacy.export')}</p>
    </AuthCard>
  );
}
