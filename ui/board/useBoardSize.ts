// The board's size on a board screen: measured from the room its column leaves (the window's height
// below the board's top, minus what stands under it, and the width left beside the other columns),
// as fitBoardSize rules. The size the user drags the board to is remembered on this device.
import { useEffect, useState, type RefObject } from 'react';
import { readKey, removeKey, writeKey } from '../core/storage';
import { fitBoardSize, readChosenSize } from './boardSize';

const CHOSEN_KEY = 'vkBoardSize';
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
}

export function useBoardSize(room: BoardRoom) {
  const [chosen, setChosen] = useState<number | null>(() => readChosenSize(readKey(CHOSEN_KEY)));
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

  const choose = (next: number | null) => {
    setChosen(next);
    if (next === null) removeKey(CHOSEN_KEY);
    else writeKey(CHOSEN_KEY, String(next));
  };
  const size = fitBoardSize({ width: space.width - room.besides, height: space.height }, chosen);
  return { size, chosen, choose };
}
