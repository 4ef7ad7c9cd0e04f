// The page of a coach's invitation link (`/join/:code`): whose invitation it is, and taking it up.
// Someone not signed in is asked to sign in (or sign up) and open the link again.
import { useQuery } from '@tanstack/react-query';
import { Link, useNavigate, useParams } from 'react-router-dom';
import { coachingApi } from '../core/api/coaching';
import { useAuth } from '../core/AuthProvider';
import { useT } from '../core/i18n';
import { queryKeys } from '../core/queries';
import { errorText } from '../kit/errorText';
import { withNext } from '../shell/auth/nextPath';
import { usePageTitle } from '../kit/pageTitle';
import { useAction } from '../kit/useAction';
import { change } from './queries';
import { inviteCodeFrom } from './rules';
import './coaching.css';

interface Invitation {
  coachName: string;
  expiresAt: string;
  own: boolean;
  status: 'none' | 'pending' | 'accepted';
}

function Offer({ code }: { code: string }) {
  const t = useT();
  const navigate = useNavigate();
  const act = useAction();
  const invitation = useQuery({
    queryKey: queryKeys.coaching.invitation(code),
    queryFn: () => coachingApi.invitation(code) as Promise<Invitation>,
    retry: false,
  });
  if (invitation.error)
    return (
      <p className="vk-error" data-testid="join-error">
        {errorText(invitation.error)}
      </p>
    );
  const inv = invitation.data;
  if (!inv) return <div className="vk-spinner" role="status" aria-label={t('common.loading')} />;
  if (inv.own) return <p data-testid="join-own">{t('coaching.join.own')}</p>;
  if (inv.status === 'accepted')
    return (
      <p data-testid="join-already">
        {t('coaching.join.already', { name: inv.coachName })}{' '}
        <Link to="/students">{t('nav.menu.myCoach')}</Link>
      </p>
    );
  return (
    <>
      <p data-testid="join-offer">{t('coaching.join.offer', { name: inv.coachName })}</p>
      <p className="vk-muted">{t('coaching.join.hint')}</p>
      <button
        type="button"
        className="vk-primary"
        disabled={act.busy}
        data-testid="join-accept"
        onClick={() =>
          act.run(async () => {
            await change(() => coachingApi.acceptInvitation(code));
            navigate('/students', { replace: true });
          }, errorText)
        }
      >
        {t('coaching.accept')}
      </button>
      {act.error ? <p className="vk-error">{act.error}</p> : null}
    </>
  );
}

export function JoinPage() {
  const t = useT();
  usePageTitle(t('coaching.join.title'));
  const { user, loading } = useAuth();
  const { code = '' } = useParams();
  const typed = inviteCodeFrom(code);
  return (
    <div className="vk-page vk-coaching" data-testid="join-page">
      <h1>{t('coaching.join.title')}</h1>
      {!typed ? (
        <p className="vk-error" data-testid="join-error">
          {t('coaching.join.badCode')}
        </p>
      ) : loading ? null : user ? (
        <Offer code={typed} />
      ) : (
        <p data-testid="join-sign-in">
          {t('coaching.join.signIn')}{' '}
          <Link to={withNext('/login', `/join/${typed}`)}>{t('coaching.join.signInLink')}</Link>
        </p>
      )}
    </div>
  );
}
