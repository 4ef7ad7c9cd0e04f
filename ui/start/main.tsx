import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { startSessionCheck } from '../core/AuthProvider';
import { prepareStart } from '../core/boot';
import { initLanguage } from '../core/i18n';
import { installWindowOpenRule } from '../core/links';
import { installLiveEdits } from '../core/liveEdits';
import { installOfflineStore } from '../core/offline';
import { isDesktop } from '../core/platform';
import { App } from '../shell/App';
import { startFirstScreen } from '../shell/firstScreen';

initLanguage();
// Writes for relayed live games are answered in the window, never by a server.
installLiveEdits();
// On the desktop the local server is found or started before anything is drawn; whatever the
// outcome, the interface is drawn afterwards.
await prepareStart(installWindowOpenRule);
// A browser answers from the collections it keeps when there is no connection, the session's own
// check included.
if (!isDesktop()) installOfflineStore();
startSessionCheck();
startFirstScreen(location.pathname);

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
