import { useNavigate } from 'react-router-dom';
import { onboardingApi } from '../core/api/misc';
import { useAuth } from '../core/AuthProvider';
import { ApiError } from '../core/apiError';
import { writeKey } from '../core/storage';

export const WELCOME_SKIPPED_KEY = 'vkWelcomeSkipped';
import { errorText } from '../kit/errorText';
import { useT } from '../core/i18n';
import { usePageTitle } from '../kit/pageTitle';
import { useAction } from '../kit/useAction';
import { FormError } from './auth/AuthCard';

// The welcome assistant is not built yet: the user can skip it for real, which the server records.
export function OnboardingPage() {
  const t = useT();
  const { user, markOnboarded } = useAuth();
  const navigate = useNavigate();
  const { busy, error, run } = useAction();
  usePageTitle(t('onboarding.title'));

  const skip = async () => {
    try {
      await onboardingApi.skip();
    } catch (e) {
      // A server without the welcome assistant cannot record the skip: this window remembers it so
      // that a reload does not bring the page back.
      if (!(e instanceof ApiError && e.status === 404)) throw e;
      if (user) writeKey(WELCOME_SKIPPED_KEY, String(user.id), 'session');
    }
    markOnboarded();
    navigate('/', { replace: true });
  };

  return (
    <section className="vk-page" data-testid="onboarding">
      <h1>{t('onboarding.title')}</h1>
      <p className="vk-muted">{t('common.notAvailableYet')}</p>
      <button
        type="button"
        className="vk-primary"
        disabled={busy}
        onClick={() => void run(skip, (e) => errorText(e))}
      >
        {t('onboarding.skip')}
      </button>
      <FormError text={error} />
    </section>
  );
}
