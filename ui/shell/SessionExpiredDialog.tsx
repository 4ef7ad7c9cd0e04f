// When the session ends under the user's feet: sign in again without losing the screen, or sign out.
// A suspended account can only sign out: it is told so, not asked for its password again.
import { useEffect, useRef, useState } from 'react';
import { isApiError } from '../core/apiError';
import { SESSION_EXPIRED_EVENT } from '../core/request';
import { useAuth } from '../core/AuthProvider';
import { getSession } from '../core/session';
import { useSignOut } from './useSignOut';
import { useT } from '../core/i18n';
import { Dialog } from '../kit/Dialog';

type Mode = 'session' | 'cloud' | 'suspended';

// What a failed renewal says: the account's suspension changes the dialog; a wrong password and a
// missing connection are told apart.
export function renewFailure(e: unknown): 'suspended' | 'login.connectionError' | 'session.wrong' {
  if (isApiError(e) && e.code === 'account_suspended') return 'suspended';
  if (!isApiError(e) || e.status === 0 || e.status >= 500) return 'login.connectionError';
  return 'session.wrong';
}

// The dialog belongs to the user it opened for; another user never sees it.
interface Opened {
  mode: Mode;
  userId: string;
}

export function SessionExpiredDialog() {
  const t = useT();
  const { user, renew } = useAuth();
  const signOut = useSignOut();
  const [opened, setOpenedState] = useState<Opened | null>(null);
  const openedRef = useRef<Opened | null>(null);
  const setOpened = (next: Opened | null) => {
    openedRef.current = next;
    setOpenedState(next);
  };
  const [password, setPassword] = useState('');
  const [error, setError] = useState('');

  useEffect(() => {
    const open = (e: Event) => {
      const held = getSession().user;
      if (!held) return;
      const reason = (e as CustomEvent<{ reason?: string } | undefined>).detail?.reason;
      const mode: Mode = reason === 'cloud' ? 'cloud' : reason === 'suspended' ? 'suspended' : 'session';
      // A failed cloud feature never turns an open "session expired" dialog into the cloud one, and an
      // open dialog keeps what was typed; a suspension replaces any other dialog.
      const prev = openedRef.current;
      if (
        prev &&
        prev.userId === String(held.id) &&
        (prev.mode === mode || prev.mode === 'suspended' || (prev.mode === 'session' && mode === 'cloud'))
      )
        return;
      openedRef.current = { mode, userId: String(held.id) };
      setOpenedState(openedRef.current);
      setPassword('');
      setError('');
    };
    window.addEventListener(SESSION_EXPIRED_EVENT, open);
    return () => window.removeEventListener(SESSION_EXPIRED_EVENT, open);
  }, []);
  const mode = opened && user && opened.userId === String(user.id) ? opened.mode : null;
  if (!mode || !user) return null;
  const who = { user: user.username };
  const renewSession = async () => {
    setError('');
    try {
      await renew(password);
      setOpened(null);
    } catch (e) {
      const failure = renewFailure(e);
      if (failure === 'suspended') setOpened({ mode: 'suspended', userId: String(user.id) });
      else setError(t(failure));
    }
  };
  if (mode === 'suspended')
    return (
      <Dialog
        title={t('session.suspendedTitle')}
        testId="session-dialog"
        confirm={{ label: t('session.logout'), action: signOut, testId: 'session-logout' }}
      >
        <p>{t('session.suspendedText')}</p>
      </Dialog>
    );
  return (
    <Dialog
      title={t(mode === 'cloud' ? 'session.cloudTitle' : 'session.expiredTitle')}
      testId="session-dialog"
      error={error}
      enterConfirms
      onClose={mode === 'cloud' ? () => setOpened(null) : undefined}
      dismiss={mode === 'cloud' ? 'cancel' : undefined}
      actions={
        mode === 'session' ? (
          <button type="button" onClick={signOut}>
            {t('session.logout')}
          </button>
        ) : null
      }
      confirm={{
        label: t(mode === 'cloud' ? 'ref.reconnect' : 'session.renew'),
        action: renewSession,
        disabled: !password,
        testId: 'session-renew',
      }}
    >
      <p>{t(mode === 'cloud' ? 'session.cloudText' : 'session.expiredText', who)}</p>
      <input
        type="password"
        autoComplete="current-password"
        placeholder={t('session.password')}
        aria-label={t('session.password')}
        value={password}
        onChange={(e) => setPassword(e.target.value)}
      />
    </Dialog>
  );
}
