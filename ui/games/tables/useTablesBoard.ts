// The board's state with its draft: restored from the tab's draft for this entry position, written
// 250 ms after each change, when the page is hidden and when the board goes. A draft kept for another
// entry position is not replaced until the user has chosen (keep it, or start anew).
import { useCallback, useEffect, useRef, useState } from 'react';
import { hasHost } from '../../core/host';
import { mobileShell } from '../../core/platform';
import type { TablesState } from './boardState';
import { openingFor, readDraft, removeDraft, writeDraft, type TablesDraft } from './draft';

const DRAFT_DELAY_MS = 250;
// The draft's write and read, timed for the profiler and the benchmark: on a long analysis they are
// the board's largest storage work.
export const DRAFT_WRITE_MEASURE = 'vk:tables-draft-write';
export const DRAFT_READ_MEASURE = 'vk:tables-draft-read';

// The board on screen keeps its draft before another entry position opens (the page keys the board
// by it, so the new board starts while the old one's last change may still wait for its write).
let onScreen: { keep: () => void } | null = null;

function opening(entryFen: string, flippedByDefault: boolean) {
  onScreen?.keep();
  const start = performance.now();
  const draft = readDraft();
  performance.measure?.(DRAFT_READ_MEASURE, { start });
  return openingFor(entryFen, flippedByDefault, draft);
}

export function useTablesBoard(entryFen: string, flippedByDefault: boolean) {
  const [first] = useState(() => opening(entryFen, flippedByDefault));
  const [state, setState] = useState<TablesState>(first.state);
  const [earlier, setEarlier] = useState<TablesDraft | null>(first.kind === 'ask' ? first.earlier : null);
  const latest = useRef({ state, earlier, done: false });
  useEffect(() => {
    latest.current.state = state;
    latest.current.earlier = earlier;
  });

  const keep = useCallback(() => {
    const now = latest.current;
    if (now.done || now.earlier) return;
    const start = performance.now();
    writeDraft(now.state);
    // Only the latest is kept: a long session would otherwise fill the timeline with them.
    performance.clearMeasures?.(DRAFT_WRITE_MEASURE);
    performance.measure?.(DRAFT_WRITE_MEASURE, { start });
  }, []);

  useEffect(() => {
    if (earlier) return;
    const timer = setTimeout(keep, DRAFT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [state, earlier, keep]);

  useEffect(() => {
    const mine = { keep };
    onScreen = mine;
    const hidden = () => {
      if (document.visibilityState === 'hidden') keep();
    };
    // A plain browser asks before a tab with moves is closed or reloaded.
    const leaving = (e: BeforeUnloadEvent) => {
      keep();
      if (!hasHost() && !mobileShell() && latest.current.state.nodes.length > 0 && !latest.current.done)
        e.preventDefault();
    };
    document.addEventListener('visibilitychange', hidden);
    window.addEventListener('beforeunload', leaving);
    return () => {
      document.removeEventListener('visibilitychange', hidden);
      window.removeEventListener('beforeunload', leaving);
      keep();
      if (onScreen === mine) onScreen = null;
    };
  }, [keep]);
  return {
    state,
    update: setState,
    /** The draft of another entry position waiting for the user's choice. */
    earlier,
    /** Start anew here: only now is the earlier draft dropped. */
    dropEarlier: () => {
      removeDraft();
      setEarlier(null);
    },
    /** Saved into a collection: the board's life as a draft ends. */
    finish: () => {
      latest.current.done = true;
      removeDraft();
    },
    /** Reset: back to the entry position, the draft removed. */
    clear: (next: TablesState) => {
      removeDraft();
      setState(next);
    },
  };
}
