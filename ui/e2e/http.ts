// One JSON request to a journey's server, with a bearer token when given; a failure throws with
// the path, the status and the answer. Text answers (PGN exports) come back as text.
export async function apiCall<T>(
  base: string,
  path: string,
  init: { method?: string; body?: unknown; token?: string } = {},
): Promise<T> {
  const res = await fetch(`${base}/api${path}`, {
    method: init.method ?? 'GET',
    headers: {
      'Content-Type': 'application/json',
      ...(init.token ? { Authorization: `Bearer ${init.token}` } : {}),
    },
    body: init.body === undefined ? undefined : JSON.stringify(init.body),
  });
  const text = await res.text();
  if (!res.ok) throw new Error(`${path} → ${res.status} ${text}`);
  if (!text) return undefined as T;
  return ((res.headers.get('content-type') ?? '').includes('json') ? JSON.parse(text) : text) as T;
}
