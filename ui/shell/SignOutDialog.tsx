// Signing out of a browser that keeps collections offline: they stay for the next sign-in unless the
// user says otherwise; changes not yet sent are named, and go only when the user confirms it.
import { useState } from 'react';
import { useT } from '../core/i18n';
import { forgetOfflineData } from '../core/offline';
import { useOfflineStatus } from '../core/offline/useOfflineStatus';
import { Dialog } from '../kit/Dialog';
import { useSignOutQuestion } from './useSignOut';

export function SignOutDialog() {
  const t = useT();
  const { asking, close, signOut } = useSignOutQuestion();
  const status = useOfflineStatus();
  const [keep, setKeep] = useState(true);
  if (!asking) return null;
  const unsent = status.pending + status.refused;
  return (
    <Dialog
      title={t('offline.signOutTitle')}
      onClose={close}
      testId="sign-out-dialog"
      confirm={{
        label: t('offline.signOutConfirm'),
        danger: !keep && unsent > 0,
        testId: 'sign-out-confirm',
        action: async () => {
          if (!keep) await forgetOfflineData();
          signOut();
        },
      }}
    >
      <label className="vk-check">
        <input
          type="checkbox"
          checked={keep}
          onChange={(e) => setKeep(e.target.checked)}
          data-testid="sign-out-keep"
        />{' '}
        {t('offline.signOutKeep')}
      </label>
      {!keep && unsent > 0 && <p className="vk-error">{t('offline.signOutPending', { count: unsent })}</p>}
    </Dialog>
  );
}
