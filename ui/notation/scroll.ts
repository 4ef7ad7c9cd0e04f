// Keeping the current move visible: inside the nearest scrolling box with an 8-pixel margin, or the
// page itself when there is none.

const MARGIN = 8;
let lastScrollAt = 0;

export function scrollingAncestor(el: HTMLElement): HTMLElement | null {
  for (let at = el.parentElement; at; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if ((overflow === 'auto' || overflow === 'scroll') && at.scrollHeight - at.clientHeight > 1) return at;
  }
  return null;
}

/** How far to scroll a box so that [top, bottom] (box coordinates) stays inside with the margin. */
export function scrollDelta(
  boxHeight: number,
  moveTop: number,
  moveBottom: number,
  followingBottom: number | null,
): number {
  if (moveTop < MARGIN) return moveTop - MARGIN;
  const lower = Math.max(moveBottom, followingBottom ?? moveBottom);
  if (lower > boxHeight - MARGIN) {
    // Never so far that the move's top leaves the box.
    return Math.min(lower - (boxHeight - MARGIN), moveTop - MARGIN);
  }
  return 0;
}

export function keepVisible(
  move: HTMLElement,
  following: HTMLElement | null,
  pageScrollAllowed = true,
): void {
  const now = performance.now();
  const behavior: ScrollBehavior = now - lastScrollAt < 350 ? 'auto' : 'smooth';
  lastScrollAt = now;
  const box = scrollingAncestor(move);
  if (!box) {
    if (pageScrollAllowed) move.scrollIntoView({ block: 'nearest', behavior });
    return;
  }
  const boxRect = box.getBoundingClientRect();
  const m = move.getBoundingClientRect();
  const f = following?.getBoundingClientRect();
  const delta = scrollDelta(
    box.clientHeight,
    m.top - boxRect.top,
    m.bottom - boxRect.top,
    f ? f.bottom - boxRect.top : null,
  );
  if (delta !== 0) box.scrollTo({ top: box.scrollTop + delta, behavior });
}
