import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { loadChessCore } from '../core/chess';
import { App } from '../shell/App';

// The chess core is loaded once, before the first screen; every call after that is synchronous.
await loadChessCore();

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
