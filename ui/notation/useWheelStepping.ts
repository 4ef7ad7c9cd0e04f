// The mouse wheel over the board or the move list steps through the game, one move per notch.
import { useEffect, useRef, type RefObject } from 'react';
import { readWheel } from './keyboard';

// `shown`: the element is drawn now (it may come only once the page's data is read).
export function useWheelStepping(
  box: RefObject<HTMLElement | null>,
  shown: boolean,
  onSteps: (steps: number) => void,
) {
  const latest = useRef(onSteps);
  useEffect(() => {
    latest.current = onSteps;
  });
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    let carry = 0;
    const wheel = (e: WheelEvent) => {
      // Zooming and sideways scrolling keep their own meaning.
      if (e.ctrlKey || Math.abs(e.deltaX) > Math.abs(e.deltaY)) return;
      e.preventDefault();
      const read = readWheel(carry, e.deltaY, e.deltaMode);
      carry = read.carry;
      if (read.steps) latest.current(read.steps);
    };
    // Not passive: the page must not scroll while the wheel steps through the game.
    el.addEventListener('wheel', wheel, { passive: false });
    return () => el.removeEventListener('wheel', wheel);
  }, [box, shown]);
}
