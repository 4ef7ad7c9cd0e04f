// Notices: short messages at the edge of the window. `error` and `warning` stay 8 s, others 3.5 s,
// unless the notice names its own time; `loading` until removed; at most four at once; a notice with
// a shown id replaces it in place.
export type NoticeKind = 'info' | 'success' | 'warning' | 'error' | 'loading';

export interface NoticeAction {
  label: string;
  run: () => void;
}

export interface Notice {
  id: string;
  kind: NoticeKind;
  title?: string;
  text?: string;
  body?: string;
  actions?: NoticeAction[];
  dismiss?: () => void;
  // Stays until removed, whatever its kind.
  sticky?: boolean;
  // How long it stays instead of its kind's time.
  durationMs?: number;
}

export const MAX_NOTICES = 4;
export const noticeDuration = (n: Notice): number | null =>
  n.kind === 'loading' || n.sticky
    ? null
    : (n.durationMs ?? (n.kind === 'error' || n.kind === 'warning' ? 8000 : 3500));

let notices: Notice[] = [];
const timers = new Map<string, ReturnType<typeof setTimeout>>();
const listeners = new Set<() => void>();
let counter = 0;

export const getNotices = () => notices;
export function subscribeNotices(l: () => void): () => void {
  listeners.add(l);
  return () => listeners.delete(l);
}
function changed(next: Notice[]) {
  notices = next;
  for (const l of listeners) l();
}

export function removeNotice(id: string): void {
  const timer = timers.get(id);
  if (timer) clearTimeout(timer);
  timers.delete(id);
  if (notices.some((n) => n.id === id)) changed(notices.filter((n) => n.id !== id));
}

export function showNotice(notice: Omit<Notice, 'id'> & { id?: string }): string {
  const id = notice.id ?? `notice-${++counter}`;
  const full: Notice = { ...notice, id };
  const at = notices.findIndex((n) => n.id === id);
  let next: Notice[];
  if (at >= 0) {
    next = notices.map((n, i) => (i === at ? full : n));
  } else {
    next = [...notices, full];
    if (next.length > MAX_NOTICES) {
      // The oldest one that has a time limit makes room.
      const victim = next.find((n) => noticeDuration(n) !== null && n.id !== id) ?? next[0]!;
      const timer = timers.get(victim.id);
      if (timer) clearTimeout(timer);
      timers.delete(victim.id);
      next = next.filter((n) => n !== victim);
    }
  }
  const old = timers.get(id);
  if (old) clearTimeout(old);
  timers.delete(id);
  const ms = noticeDuration(full);
  if (ms !== null)
    timers.set(
      id,
      setTimeout(() => removeNotice(id), ms),
    );
  changed(next);
  return id;
}

export const notify = {
  info: (text: string) => showNotice({ kind: 'info', text }),
  success: (text: string) => showNotice({ kind: 'success', text }),
  warning: (text: string) => showNotice({ kind: 'warning', text }),
  error: (text: string) => showNotice({ kind: 'error', text }),
};
