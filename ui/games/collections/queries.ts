// Query keys of the collections screens: a change refreshes exactly what it names.
import { useQuery } from '@tanstack/react-query';
import { collectionsApi, type Collection } from '../../core/api/collections';
import { positionsApi } from '../../core/api/positions';
import { queryClient } from '../../core/queryClient';

export const collectionKeys = {
  list: ['collections'] as const,
  one: (id: string) => ['collection', id] as const,
  games: (id: string) => ['games', id] as const,
  imports: (id: string) => ['imports', id] as const,
  tags: ['collection-tags'] as const,
  orvel: ['orvel-collection'] as const,
};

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

// The read-only entry for the shared archive, when the server has it.
export const orvelEntry = (gameCount = 0): Collection => ({
  id: 'orvel',
  name: 'Orvel Archive',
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
