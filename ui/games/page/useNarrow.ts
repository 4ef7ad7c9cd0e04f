import { useEffect, useState } from 'react';

/** Narrow layouts show the engines as a strip under the board. */
export function useNarrow(): boolean {
  const query = '(max-width: 1023.98px)';
  const [narrow, setNarrow] = useState(
    () => typeof window !== 'undefined' && window.matchMedia(query).matches,
  );
  useEffect(() => {
    const list = window.matchMedia(query);
    const changed = () => setNarrow(list.matches);
    list.addEventListener('change', changed);
    return () => list.removeEventListener('change', changed);
  }, []);
  return narrow;
}
