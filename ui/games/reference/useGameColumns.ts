// The game lists' column choice of a layout, remembered on this device and shared by every list of
// that layout on the page, and the layout the list's own width allows.
import { useEffect, useState, useSyncExternalStore, type RefObject } from 'react';
import { readJson, writeKey } from '../../core/storage';
import { columnsKey, layoutForWidth, readChoice, type ColumnsChoice, type GamesLayout } from './gameColumns';

const known = new Map<GamesLayout, ColumnsChoice>();
const listeners = new Set<() => void>();

function current(layout: GamesLayout): ColumnsChoice {
  let choice = known.get(layout);
  if (!choice) {
    choice = readChoice(readJson(columnsKey(layout)), layout);
    known.set(layout, choice);
  }
  return choice;
}

/** A choice for every list of the layout; `keep` writes it down (a drag keeps only its end). */
function choose(layout: GamesLayout, choice: ColumnsChoice, keep: boolean) {
  known.set(layout, choice);
  if (keep) writeKey(columnsKey(layout), JSON.stringify(choice));
  for (const listener of listeners) listener();
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => void listeners.delete(listener);
};

export function useColumnsChoice(layout: GamesLayout) {
  const choice = useSyncExternalStore(subscribe, () => current(layout));
  return { choice, choose: (next: ColumnsChoice, keep = true) => choose(layout, next, keep) };
}

/** The layout a box's width allows (lists, the moves table and the panel alike). */
export function useWidthLayout(box: RefObject<HTMLElement | null>): GamesLayout {
  const [layout, setLayout] = useState<GamesLayout>('full');
  useEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setLayout(layoutForWidth(el.clientWidth)));
    observer.observe(el);
    return () => observer.disconnect();
  }, [box]);
  return layout;
}
