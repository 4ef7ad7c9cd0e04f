// The drills' keys while a solution is reviewed: ← → through it, Home and End for its ends, Enter for
// the next exercise. Text fields and modified keys are left alone.
export interface DrillKeyActions {
  active: boolean;
  previous: () => void;
  next: () => void;
  first: () => void;
  last: () => void;
  enter?: () => void;
}

const typing = (target: EventTarget | null) => {
  const el = target as HTMLElement | null;
  return !!el && (el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName));
};

// Listens while active; answers the function that stops listening.
export function drillKeys(actions: DrillKeyActions): (() => void) | undefined {
  if (!actions.active) return undefined;
  const onKey = (e: KeyboardEvent) => {
    if (e.ctrlKey || e.metaKey || e.altKey || e.shiftKey || typing(e.target)) return;
    const act = (
      {
        ArrowLeft: actions.previous,
        ArrowRight: actions.next,
        Home: actions.first,
        End: actions.last,
        Enter: actions.enter,
      } as Record<string, (() => void) | undefined>
    )[e.key];
    if (!act) return;
    e.preventDefault();
    act();
  };
  window.addEventListener('keydown', onKey);
  return () => window.removeEventListener('keydown', onKey);
}
