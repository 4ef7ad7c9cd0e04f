// When the session ends under the user's feet: sign in again without losing the screen, or sign out.
import { useEffect, useRef, useState } from 'react';
import { SESSION_EXPIRED_EVENT } from '../core/api';
import { useAuth } from '../core/AuthProvider';
import { getSession } from '../core/session';
import { useSignOut } from './useSignOut';
import { useT } from '../core/i18n';

type Mode = 'session' | 'cloud';

// The dialog belongs to the user it opened for; another user never sees it.
interface Opened {
  mode: Mode;
  userId: string;
}

export function SessionExpiredDialog() {
  const t = useT();
  const { user, renew } = useAuth();
  const signOut = useSignOut();
  const [opened, setOpened] = useState<Opened | null>(null);
  const [password, setPassword] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    const open = (e: Event) => {
      const held = getSession().user;
      if (!held) return;
      const reason = (e as CustomEvent<{ reason?: string } | undefined>).detail?.reason;
      setOpened({ mode: reason === 'cloud' ? 'cloud' : 'session', userId: String(held.id) });
      setPassword('');
      setError('');
    };
    window.addEventListener(SESSION_EXPIRED_EVENT, open);
    return () => window.removeEventListener(SESSION_EXPIRED_EVENT, open);
  }, []);
  const mode = opened && user && opened.userId === String(user.id) ? opened.mode : null;
  useEffect(() => {
    if (mode) field.current?.focus();
  }, [mode]);

  if (!mode || !user) return null;
  const who = { user: user.username };
  return (
    <div className="vk-backdrop">
      <form
        className="vk-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="vk-session-title"
        data-testid="session-dialog"
        onSubmit={async (e) => {
          e.preventDefault();
          setBusy(true);
          setError('');
          try {
            await renew(password);
            setOpened(null);
          } catch {
            setError(t('session.wrong'));
          } finally {
            setBusy(false);
          }
        }}
      >
        <h2 id="vk-session-title">{t(mode === 'cloud' ? 'session.cloudTitle' : 'session.expiredTitle')}</h2>
        <p>{t(mode === 'cloud' ? 'session.cloudText' : 'session.expiredText', who)}</p>
        <input
          ref={field}
          type="password"
          autoComplete="current-password"
          placeholder={t('session.password')}
          aria-label={t('session.password')}
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
        {error && (
          <p className="vk-error" role="alert">
            {error}
          </p>
        )}
        <div className="vk-actions">
          {mode === 'cloud' ? (
            <button type="button" onClick={() => setOpened(null)}>
              {t('common.cancel')}
            </button>
          ) : (
            <button type="button" onClick={signOut}>
              {t('session.logout')}
            </button>
          )}
          <button type="submit" className="vk-primary" disabled={busy || !password}>
            {t(mode === 'cloud' ? 'ref.reconnect' : 'session.renew')}
          </button>
        </div>
      </form>
    </div>
  );
}
