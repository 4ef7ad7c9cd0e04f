// Query keys of the collections screens: a change refreshes exactly what it names.
import { useQuery } from '@tanstack/react-query';
import { isLocalBackendReady } from '../../core/bases';
import { translateIds } from '../../core/request';
import { isDesktop } from '../../core/platform';
import { collectionsApi, type Collection } from '../../core/api/collections';
import { positionsApi } from '../../core/api/positions';
import { getPrefs } from '../../core/prefsStore';
import { queryClient } from '../../core/queryClient';
import { listQuery, readListView } from './viewState';
import { queryKeys } from '../../core/queries';
import { readCloudList } from '../../core/sync/sync';

export const collectionKeys = queryKeys.collections;

// The collection page's two reads: the collection, and one page of its games.
export const collectionRead = (id: string) => ({
  queryKey: collectionKeys.one(id),
  queryFn: () => collectionsApi.get(id),
});
export const gamesRead = (id: string, q: Record<string, string | number | boolean>) => ({
  queryKey: collectionKeys.gamesPage(id, q),
  queryFn: () => collectionsApi.games(id, q),
});

/** The collection page opened by its address asks for its rows while the session is checked, as
 * the page will ask for them (a repertoire's own list options follow once the collection is read). */
export function prefetchCollectionPage(id: string): void {
  void queryClient.prefetchQuery(collectionRead(id));
  const q = listQuery(readListView(id), { repertoire: false, repMoveDepth: getPrefs().repMoveDepth });
  void queryClient.prefetchQuery(gamesRead(id, q));
}

// Inside the window: the cloud ids of the collections synchronised there (local id → cloud id), for
// links that work outside the window. Empty when there is no cloud to ask.
export const useCloudCollectionIds = (ids: string[]) =>
  useQuery({
    queryKey: collectionKeys.cloudIds(ids),
    queryFn: async () => (await translateIds('local', [], ids)).databases,
    enabled: isDesktop() && isLocalBackendReady() && ids.length > 0,
    staleTime: 60_000,
    retry: false,
  });

// The cloud's collections with whether each is here too (the list's synchronisation states): reused
// for a minute, not retried (a failure is shown with a way to try again).
export const useCloudList = (enabled: boolean) =>
  useQuery({
    queryKey: queryKeys.sync.cloudList,
    queryFn: () => readCloudList(),
    enabled,
    staleTime: 60_000,
    retry: false,
  });

// The collections list is reused for a minute.
export const useCollections = () =>
  useQuery({ queryKey: collectionKeys.list, queryFn: () => collectionsApi.list(), staleTime: 60_000 });

export const useOrvelCollection = () =>
  useQuery({
    queryKey: collectionKeys.orvel,
    queryFn: async () =>
      (await positionsApi.collection().catch(() => null)) as {
        available?: boolean;
        gameCount?: number;
      } | null,
    staleTime: 60_000,
  });

export const ARCHIVE_NAME = 'Orvel Archive';

// The read-only entry for the shared archive, when the server has it.
export const orvelEntry = (gameCount = 0): Collection => ({
  id: 'orvel',
  name: ARCHIVE_NAME,
  role: 'reader',
  isReference: true,
  isActive: true,
  gameCount,
});

export function refreshCollections(id?: string) {
  void queryClient.invalidateQueries({ queryKey: collectionKeys.list });
  if (id) {
    void queryClient.invalidateQueries({ queryKey: collectionKeys.one(id) });
    void queryClient.invalidateQueries({ queryKey: collectionKeys.games(id) });
  }
}

export const refreshGames = (id: string) => {
  void queryClient.invalidateQueries({ queryKey: collectionKeys.games(id) });
  void queryClient.invalidateQueries({ queryKey: collectionKeys.one(id) });
  void queryClient.invalidateQueries({ queryKey: collectionKeys.list });
};
