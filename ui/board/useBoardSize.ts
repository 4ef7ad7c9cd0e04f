// The board's size on a board screen: measured from the room its column leaves (the window's height
// below the board's top, minus what stands under it, and the width left beside the other columns),
// as fitBoardSize rules. The size the user drags the board to is the screen's to keep (in the
// user's preferences): it is saved once the drag or the keys rest, not at every step.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { fitBoardSize } from './boardSize';

const SAVE_AFTER_MS = 400;
// A little margin under the controls so they never touch the window's edge.
const MARGIN_BELOW = 12;

export interface BoardRoom {
  // The element whose width the board shares with what stands beside it.
  width: RefObject<HTMLElement | null>;
  // Pixels taken beside the board on its row (the side panel's least width, an evaluation bar).
  besides: number;
  // The board's own frame: the room starts at its top.
  frame: RefObject<HTMLElement | null>;
  // Everything drawn under the board in its column (players, navigation buttons): stays in view.
  below: RefObject<HTMLElement | null>;
  // The elements are drawn now (a page may draw them only once its data is read).
  shown: boolean;
  // Height kept free under the board's column (a panel placed under the board).
  reserved?: number;
}

export interface ChosenSize {
  // The size kept for the user, none when the board fills its room.
  saved: number | null;
  save: (size: number | null) => void;
}

export function useBoardSize(room: BoardRoom, kept: ChosenSize) {
  // The size being dragged to, until it is saved.
  const [dragged, setDragged] = useState<{ size: number | null } | null>(null);
  const chosen = dragged ? dragged.size : kept.saved;
  const [space, setSpace] = useState({ width: 560, height: 560 });
  const { width, frame, below, shown } = room;

  useEffect(() => {
    if (!shown) return;
    const measure = () => {
      const box = width.current;
      const top = frame.current;
      if (!box || !top) return;
      const frameTop = top.getBoundingClientRect().top + window.scrollY;
      const underneath = below.current?.getBoundingClientRect().height ?? 0;
      const next = {
        width: box.clientWidth,
        height: Math.floor(window.innerHeight - frameTop - underneath - MARGIN_BELOW),
      };
      setSpace((old) => (old.width === next.width && old.height === next.height ? old : next));
    };
    // An observer reports once when it starts watching, then on every change of size: of the
    // board's row, of what stands under it, and of the page (whatever above the board grows or
    // shrinks moves its top).
    const observer = new ResizeObserver(measure);
    if (width.current) observer.observe(width.current);
    if (below.current) observer.observe(below.current);
    observer.observe(document.body);
    window.addEventListener('resize', measure);
    return () => {
      observer.disconnect();
      window.removeEventListener('resize', measure);
    };
  }, [width, frame, below, shown]);

  const { save } = kept;
  const unsaved = useRef<{ size: number | null } | null>(null);
  useEffect(() => {
    if (!dragged) return;
    unsaved.current = dragged;
    const timer = setTimeout(() => {
      unsaved.current = null;
      save(dragged.size);
      setDragged(null);
    }, SAVE_AFTER_MS);
    return () => clearTimeout(timer);
  }, [dragged, save]);
  // A size still unsaved when the page goes away is saved then.
  useEffect(
    () => () => {
      if (unsaved.current) save(unsaved.current.size);
    },
    [save],
  );

  const choose = (next: number | null) => setDragged({ size: next });
  const size = fitBoardSize(
    { width: space.width - room.besides, height: space.height - (room.reserved ?? 0) },
    chosen,
  );
  // What the board gives up for the reserved height (0 when its width limits it anyway).
  const full = fitBoardSize({ width: space.width - room.besides, height: space.height }, chosen);
  return { size, chosen, choose, shrunk: Math.max(0, full - size) };
}
