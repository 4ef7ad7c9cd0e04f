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

// A new account that signed in and skipped the welcome assistant; its session token.
export async function signUpPastWelcome(
  base: string,
  who: { name: string; email: string; password: string },
): Promise<string> {
  await apiCall(base, '/auth/register', { method: 'POST', body: { ...who, website: '', lang: 'en' } });
  const { token } = await apiCall<{ token: string }>(base, '/auth/login', {
    method: 'POST',
    body: { login: who.email, username: who.email, password: who.password },
  });
  await apiCall(base, '/onboarding/skip', { method: 'POST', token });
  return token;
}
