// This window's own id, sent with every request: an event caused by this window names it, so that
// the window does not react to its own change.
let id: string | null = null;

export function clientId(): string {
  if (!id)
    id =
      typeof crypto !== 'undefined' && 'randomUUID' in crypto
        ? crypto.randomUUID()
        : `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
  return id;
}
