// Tokens are opaque except for their payload (second dot-separated segment, base64url JSON), read
// for `userId` and `iat`.
export interface TokenPayload {
  userId?: string | number;
  iat?: number;
}

export function tokenPayload(token: string | null | undefined): TokenPayload | null {
  const segment = token?.split('.')[1];
  if (!segment) return null;
  try {
    const base64 = segment.replace(/-/g, '+').replace(/_/g, '/');
    const padded = base64 + '='.repeat((4 - (base64.length % 4)) % 4);
    const bytes = Uint8Array.from(atob(padded), (c) => c.charCodeAt(0));
    const payload: unknown = JSON.parse(new TextDecoder().decode(bytes));
    return payload && typeof payload === 'object' ? (payload as TokenPayload) : null;
  } catch {
    return null;
  }
}

export function tokenUserId(token: string | null | undefined): string | null {
  const id = tokenPayload(token)?.userId;
  return id === undefined || id === null || id === '' ? null : String(id);
}
