// Small helpers shared by the endpoint families: bodies, queries, and the "cloud when local" rule.
import { apiBlob, apiRequest, cloudRequest, type RequestOptions } from '../request';
import { ApiError } from '../apiError';
import { cloudBase, isLocalBackendReady } from '../bases';

export type Query = Record<string, string | number | boolean | null | undefined | readonly string[]>;

// Empty texts, false, null and `color: any` are left out; true becomes 1; lists repeat the key.
export function query(params: Query = {}): string {
  const out = new URLSearchParams();
  for (const [key, value] of Object.entries(params)) {
    if (value === undefined || value === null || value === '' || value === false) continue;
    if (key === 'color' && value === 'any') continue;
    if (Array.isArray(value)) for (const v of value) out.append(key, v);
    else out.append(key, value === true ? '1' : String(value));
  }
  const text = out.toString();
  return text ? `?${text}` : '';
}

export const enc = (id: string | number) => encodeURIComponent(String(id));

const withBody = (method: string, body?: unknown): RequestOptions =>
  body === undefined ? { method } : { method, body: JSON.stringify(body) };

export const get = <T = unknown>(path: string) => apiRequest<T>(path);
export const post = <T = unknown>(path: string, body?: unknown) =>
  apiRequest<T>(path, withBody('POST', body));
export const put = <T = unknown>(path: string, body?: unknown) => apiRequest<T>(path, withBody('PUT', body));
export const patch = <T = unknown>(path: string, body?: unknown) =>
  apiRequest<T>(path, withBody('PATCH', body));
export const del = <T = unknown>(path: string, body?: unknown) =>
  apiRequest<T>(path, withBody('DELETE', body));

// Account features live in the cloud: with a local server they go there directly.
export function cloudWhenLocal<T = unknown>(path: string, method = 'GET', body?: unknown): Promise<T> {
  const options = withBody(method, body);
  return isLocalBackendReady() ? cloudRequest<T>(path, options) : apiRequest<T>(path, options);
}

// Bytes of a cloud feature the same way (lesson audio behind a link, which needs no session).
export async function blobWhenLocal(path: string): Promise<Blob> {
  if (!isLocalBackendReady()) return apiBlob(path);
  const res = await fetch(`${cloudBase()}/api${path}`, { cache: 'no-store' });
  if (!res.ok) throw new ApiError(res.status, res.statusText);
  return res.blob();
}

export const cloud = {
  get: <T = unknown>(path: string) => cloudRequest<T>(path),
  post: <T = unknown>(path: string, body?: unknown) => cloudRequest<T>(path, withBody('POST', body)),
  patch: <T = unknown>(path: string, body?: unknown) => cloudRequest<T>(path, withBody('PATCH', body)),
  del: <T = unknown>(path: string, body?: unknown) => cloudRequest<T>(path, withBody('DELETE', body)),
};
