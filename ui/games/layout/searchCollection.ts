// The collection the `col` view searches, kept on this device and shared by the board pages. A stored
// value without a usable id and name reads as none.
import { useCallback, useEffect, useState } from 'react';
import { readJson, writeKey } from '../../core/storage';

export const SEARCH_COLLECTION_KEY = 'searchCollection';
const CHANGED = 'vk:search-collection';

export interface SearchCollection {
  id: string;
  name: string;
}

export function readSearchCollection(raw: unknown): SearchCollection | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const { id, name } = raw as Record<string, unknown>;
  const text = typeof id === 'number' && Number.isFinite(id) ? String(id) : id;
  if (typeof text !== 'string' || !text.trim() || typeof name !== 'string') return null;
  return { id: text, name };
}

export const storedSearchCollection = () => readSearchCollection(readJson(SEARCH_COLLECTION_KEY));

export function useSearchCollection() {
  const [chosen, setChosen] = useState(storedSearchCollection);
  // Another board page of this window (a game tab beside the board) follows the choice.
  useEffect(() => {
    const follow = () => setChosen(storedSearchCollection());
    window.addEventListener(CHANGED, follow);
    return () => window.removeEventListener(CHANGED, follow);
  }, []);
  const choose = useCallback((next: SearchCollection) => {
    writeKey(SEARCH_COLLECTION_KEY, JSON.stringify({ id: next.id, name: next.name }));
    setChosen(next);
    window.dispatchEvent(new Event(CHANGED));
  }, []);
  return { chosen, choose };
}
