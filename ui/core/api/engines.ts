// Engines of this computer, the engine provider link and its tokens.
import { ApiError } from '../apiError';
import { del, get, patch, post, put } from './http';

async function onServer(server: string, token: string, method: string): Promise<unknown> {
  const res = await fetch(`${server.replace(/\/+$/, '')}/api/engines/token`, {
    method,
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
  });
  const body = (await res.json().catch(() => null)) as Record<string, unknown> | null;
  if (!res.ok)
    throw new ApiError(
      res.status,
      typeof body?.error === 'string' ? body.error : res.statusText,
      typeof body?.code === 'string' ? body.code : undefined,
    );
  return body;
}

export const enginesApi = {
  status: () => get('/engine/status'),
  list: () => get('/engines'),
  detect: () => get('/engines/detect'),
  add: (path: string, args: string[] = []) => post('/engines', { path, args }),
  update: (id: string, fields: Record<string, unknown>) => patch(`/engines/${id}`, fields),
  remove: (id: string) => del(`/engines/${id}`),
  provider: () => get('/engines/provider'),
  linkProvider: (url: string, token: string) => put('/engines/provider', { url, token }),
  unlinkProvider: () => del('/engines/provider'),
};

export const engineProviderTokenApi = {
  get: (server: string, token: string) => onServer(server, token, 'GET'),
  create: (server: string, token: string) => onServer(server, token, 'POST'),
  revoke: (server: string, token: string) => onServer(server, token, 'DELETE'),
};
