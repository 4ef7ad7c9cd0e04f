// The screen at the opening address starts what it needs while the session is checked: its code,
// the chess core, its first reads. Without a stored session nothing is asked for.
import { chessCoreReady } from '../core/chess';
import { getSessionToken } from '../core/session';
import { prefetchCollectionPage } from '../games/collections/queries';

export const loadGamePage = () => import('../games/page/GamePage');

/** The game page's code and the chess core, fetched before the page is opened. */
export function prepareGamePage(): void {
  // The page shows a failure when it asks again; the console keeps the cause.
  loadGamePage().catch((e: unknown) => console.error('game page:', e));
  chessCoreReady().catch((e: unknown) => console.error('chess core:', e));
}

export function startFirstScreen(path: string): void {
  if (path.startsWith('/games/')) return prepareGamePage();
  const collection = /^\/collections\/([^/]+)\/?$/.exec(path);
  if (collection && getSessionToken()) prefetchCollectionPage(decodeURIComponent(collection[1]!));
}
