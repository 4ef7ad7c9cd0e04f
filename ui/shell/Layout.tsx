// The application frame: title-bar strip, navigation bar, the current screen, notices and the
// dialogs and bridges mounted once.
import { useEffect } from 'react';
import { Outlet, useNavigate } from 'react-router-dom';
import { NativeMenuBridge } from '../desktop/NativeMenuBridge';
import { UpdateNotice } from '../desktop/UpdateNotice';
import { useAuth } from '../core/AuthProvider';
import { startConnectionWatch } from '../core/connection';
import { setInAppNavigator } from '../core/links';
import { SharedNotifications } from '../core/notifications';
import { installSync } from '../core/sync/sync';
import { useHelpKey } from '../help/HelpKey';
import { NavBar } from './NavBar';
import { NoticesView } from './NoticesView';
import { OfflineBanner } from './OfflineBanner';
import { SignOutDialog } from './SignOutDialog';
import { SessionExpiredDialog } from './SessionExpiredDialog';
import { TitleBar } from './TitleBar';
import { TourHost } from './tour/TourHost';

const stream = new SharedNotifications();

function useNotificationStream(signedIn: boolean) {
  useEffect(() => {
    if (!signedIn) return;
    stream.start();
    const visible = () => document.visibilityState === 'visible' && stream.wake();
    document.addEventListener('visibilitychange', visible);
    return () => {
      document.removeEventListener('visibilitychange', visible);
      stream.stop();
    };
  }, [signedIn]);
}

export function Layout() {
  const { user } = useAuth();
  const navigate = useNavigate();
  useEffect(() => startConnectionWatch(), []);
  useEffect(() => setInAppNavigator((path) => navigate(path)), [navigate]);
  // Synchronisation with the cloud while someone is signed in (it does nothing outside the desktop).
  const signedIn = !!user;
  useEffect(() => (signedIn ? installSync() : undefined), [signedIn]);
  useNotificationStream(!!user);
  useHelpKey();

  return (
    <div className="vk-app" data-testid="app-shell">
      <TitleBar />
      <NavBar />
      <OfflineBanner />
      <main className="vk-main">
        <Outlet />
      </main>
      <NoticesView />
      <SessionExpiredDialog />
      <SignOutDialog />
      <NativeMenuBridge />
      <UpdateNotice />
      <TourHost />
    </div>
  );
}
