import { useCallback, useSyncExternalStore } from 'react';
import { useNavigate } from 'react-router-dom';
import { useAuth } from '../core/AuthProvider';
import { offlineStatus } from '../core/offline';
import { isDesktop } from '../core/platform';

// Signing out always ends on the sign-in page. In a browser that keeps collections offline the user
// is asked first whether they stay (SignOutDialog), since queued changes would go with them.
let asking = false;
const listeners = new Set<() => void>();
function setAsking(value: boolean) {
  asking = value;
  for (const l of listeners) l();
}
const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => void listeners.delete(l);
};

export function useSignOutQuestion(): { asking: boolean; close: () => void; signOut: () => void } {
  const shown = useSyncExternalStore(subscribe, () => asking);
  const done = useSignOutNow();
  return {
    asking: shown,
    close: () => setAsking(false),
    signOut: () => {
      setAsking(false);
      done();
    },
  };
}

function useSignOutNow(): () => void {
  const { logout } = useAuth();
  const navigate = useNavigate();
  return useCallback(() => {
    logout();
    navigate('/login');
  }, [logout, navigate]);
}

export function useSignOut(): () => void {
  const now = useSignOutNow();
  return useCallback(() => {
    if (!isDesktop() && offlineStatus().collections.length > 0) setAsking(true);
    else now();
  }, [now]);
}
