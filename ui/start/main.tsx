import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { chessCoreReady } from '../core/chess';
import { prepareStart } from '../core/boot';
import { initLanguage } from '../core/i18n';
import { installWindowOpenRule } from '../core/links';
import { App } from '../shell/App';

initLanguage();
// The chess core is loaded by the screens that use it; a game opened by its address starts loading
// it now, while the session is checked.
if (location.pathname.startsWith('/games/')) chessCoreReady().catch(() => {});
// On the desktop the local server is found or started before anything is drawn; whatever the
// outcome, the interface is drawn afterwards.
await prepareStart(installWindowOpenRule);

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
