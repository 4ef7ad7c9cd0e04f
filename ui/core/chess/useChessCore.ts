// Screens that use the chess core draw once it is ready; the first of them loads it.
import { useEffect, useState } from 'react';
import { chessCoreLoaded, chessCoreReady } from './index';

export type ChessCoreState = { ready: true } | { ready: false; error: string | null };

export function useChessCore(): ChessCoreState {
  const [state, setState] = useState<ChessCoreState>(() =>
    chessCoreLoaded() ? { ready: true } : { ready: false, error: null },
  );
  useEffect(() => {
    if (state.ready) return;
    let live = true;
    chessCoreReady().then(
      () => live && setState({ ready: true }),
      (e: unknown) => live && setState({ ready: false, error: e instanceof Error ? e.message : String(e) }),
    );
    return () => {
      live = false;
    };
  }, [state.ready]);
  return state;
}
