// The request layer: every screen reaches a server through apiRequest, apiBlob or cloudRequest.
import { ApiError } from './apiError';
import { cloudBase, isLocalBackendReady, primaryBase } from './bases';
import { isOffline, markNetworkFailed, markNetworkOk } from './connection';
import { translateHubAnswer, translateHubBody, type Direction, type IdMaps } from './hub';
import { markCloud, markOnline } from './marking';
import { clientPlatform } from './platform';
import {
  cloudBaseFor,
  cloudRelayHeaders,
  hasOnlineSegment,
  isHubRoute,
  refusedWithoutCloudSession,
  splitPath,
  stripOnlineSegments,
  stripOnlineStrings,
} from './routing';
import { readKey, removeKey } from './storage';
import { currentLanguage, t } from './i18n';

export interface RequestOptions {
  method?: string;
  body?: string;
  headers?: Record<string, string>;
  signal?: AbortSignal;
}

// Answerers other parts of the client plug in: the live-game edit buffer and the offline store of
// a browser client. Each answers `undefined` when it has nothing to say.
type Answerer = (path: string, method: string, body?: string) => Promise<unknown> | unknown;
type Send = (path: string, body: string | undefined, headers: Record<string, string>) => Promise<unknown>;

export interface OfflineStorePlugin {
  /** Offline, or after a send failed: the kept answer, or the write carried out on the kept copy. */
  answer: Answerer;
  /** Online reads the kept copy answers (games whose changes the server does not have yet). */
  pendingRead: (path: string) => Promise<unknown>;
  /** Online writes to kept games: sent by the store with an edit id, or queued behind others. */
  write: (path: string, method: string, body: string | undefined, send: Send) => Promise<unknown> | undefined;
  /** Every successful read of the primary server. */
  keep: (path: string, answer: unknown) => void;
}

const plugins: { live: Answerer | null; offline: OfflineStorePlugin | null } = {
  live: null,
  offline: null,
};
export function setLiveAnswerer(fn: Answerer | null) {
  plugins.live = fn;
}
export function setOfflineStore(store: OfflineStorePlugin | null) {
  plugins.offline = store;
}

const hasHeader = (headers: Record<string, string> | undefined, name: string) =>
  Object.keys(headers ?? {}).some((h) => h.toLowerCase() === name);

export const SESSION_EXPIRED_EVENT = 'vk:session-expired';

// The cloud refused its token (or a cloud feature was asked for without one) on the desktop: the
// token is dropped when it is still the one refused, and the session dialog offers to connect again
// in its cloud mode.
export function cloudSessionLost(refusedToken: string | null): ApiError {
  if (refusedToken && readKey('cloudToken') === refusedToken) removeKey('cloudToken');
  window.dispatchEvent(new CustomEvent(SESSION_EXPIRED_EVENT, { detail: { reason: 'cloud' } }));
  return new ApiError(refusedToken ? 401 : 0, t('common.cloudSession'), 'cloud_session');
}

// A refusal of the cloud token itself, not of what it asked for (a suspended account keeps it).
const refusesCloudToken = (status: number, code: string | undefined) =>
  status === 401 || (status === 403 && code !== 'account_suspended');

function networkError() {
  return new ApiError(0, t('common.networkError'), 'network');
}

function isAbort(e: unknown) {
  return e instanceof DOMException && e.name === 'AbortError';
}

// The user's zone, so that the server counts the days of training as the user lives them.
function timeZone(): string | undefined {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || undefined;
  } catch {
    return undefined;
  }
}

function headersFor(token: string | null, extra?: Record<string, string>): Record<string, string> {
  const zone = timeZone();
  return {
    'Content-Type': 'application/json',
    'X-Client-Platform': clientPlatform(),
    'X-Language': currentLanguage(),
    ...(zone ? { 'X-Time-Zone': zone } : {}),
    ...(token ? { Authorization: `Bearer ${token}` } : {}),
    ...extra,
  };
}

async function readBody(res: Response): Promise<Record<string, unknown>> {
  try {
    const body: unknown = await res.json();
    return body && typeof body === 'object' ? (body as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

async function parseAnswer(res: Response): Promise<unknown> {
  if (res.status === 204) return undefined;
  const text = await res.text();
  if (!text) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

export async function apiRequest<T = unknown>(path: string, options: RequestOptions = {}): Promise<T> {
  if (refusedWithoutCloudSession(path)) throw cloudSessionLost(null);
  const cloud = cloudBaseFor(path);
  const { route } = splitPath(path);
  let body = options.body;
  if (cloud && isHubRoute(route)) body = await translateHubBody(route, body, translateIds);

  const token = cloud ? readKey('cloudToken') : readKey('token');
  const method = (options.method ?? 'GET').toUpperCase();
  // Replays and writes the offline store already sends with an edit id go to the server as they are.
  const sentByStore =
    hasHeader(options.headers, 'x-offline-replay') || hasHeader(options.headers, 'x-client-edit-id');
  const mayAnswerOffline = !cloud && !sentByStore;

  if (path.startsWith('/games/live:') && plugins.live) {
    const answer = await plugins.live(path, method, body);
    if (answer !== undefined) return answer as T;
  }
  const offline = mayAnswerOffline ? plugins.offline : null;
  if (offline && isOffline()) {
    const answer = await offline.answer(path, method, body);
    if (answer !== undefined) return answer as T;
  } else if (offline && method === 'GET') {
    const answer = await offline.pendingRead(path);
    if (answer !== undefined) return answer as T;
  } else if (offline) {
    const written = offline.write(path, method, body, (p, b, headers) =>
      apiRequest(p, { ...options, method, body: b, headers: { ...options.headers, ...headers } }),
    );
    if (written !== undefined) return (await written) as T;
  }

  const url = cloud ? `${cloud}/api${stripOnlineSegments(path)}` : `${primaryBase()}/api${path}`;
  if (cloud && body) body = stripOnlineStrings(body);
  let res: Response;
  try {
    res = await fetch(url, {
      method,
      body,
      headers: headersFor(
        token,
        cloud ? options.headers : { ...cloudRelayHeaders(path), ...options.headers },
      ),
      signal: options.signal,
    });
  } catch (e) {
    if (isAbort(e) || options.signal?.aborted) throw e;
    if (!cloud) {
      markNetworkFailed();
      if (offline) {
        const answer = await offline.answer(path, method, body);
        if (answer !== undefined) return answer as T;
      }
    }
    throw networkError();
  }
  if (!cloud) markNetworkOk();

  if (!res.ok) {
    const err = await readBody(res);
    const code = typeof err.code === 'string' ? err.code : undefined;
    const suspended = res.status === 403 && code === 'account_suspended';
    // Only the session still held has ended: a refusal of one replaced meanwhile (signed in again while
    // this request was under way) would reopen the dialog that was just answered.
    const heldSession = !!token && token === readKey('token');
    if ((res.status === 401 || suspended) && !cloud && heldSession && !path.startsWith('/auth/login'))
      window.dispatchEvent(
        new CustomEvent(SESSION_EXPIRED_EVENT, { detail: suspended ? { reason: 'suspended' } : {} }),
      );
    if (cloud && refusesCloudToken(res.status, code) && readKey('localApiBase')) {
      cloudSessionLost(token);
      throw new ApiError(res.status, t('common.cloudSession'), 'cloud_session');
    }
    throw new ApiError(res.status, typeof err.error === 'string' ? err.error : res.statusText, code, err);
  }
  if (res.status === 204) return undefined as T;
  const answer = await parseAnswer(res);
  if (cloud) {
    if (hasOnlineSegment(route)) return markOnline(answer, route) as T;
    if (isHubRoute(route)) return (await translateHubAnswer(route, answer, translateIds)) as T;
    return markCloud(answer) as T;
  }
  if (method === 'GET') plugins.offline?.keep(path, answer);
  return answer as T;
}

// A multipart form (files) to a server's address with the token given: the response as it came, or
// the network error when nothing came back.
export async function sendForm(
  url: string,
  { method, form, token }: { method: string; form: FormData; token: string | null },
): Promise<Response> {
  try {
    return await fetch(url, {
      method,
      body: form,
      headers: {
        'X-Client-Platform': clientPlatform(),
        ...(token ? { Authorization: `Bearer ${token}` } : {}),
      },
    });
  } catch {
    throw networkError();
  }
}

// Binary answers (avatars, lesson audio and covers), routed like apiRequest.
export async function apiBlob(path: string, options: { signal?: AbortSignal } = {}): Promise<Blob> {
  const cloud = cloudBaseFor(path);
  const token = cloud ? readKey('cloudToken') : readKey('token');
  const url = cloud ? `${cloud}/api${stripOnlineSegments(path)}` : `${primaryBase()}/api${path}`;
  let res: Response;
  try {
    res = await fetch(url, {
      headers: {
        'X-Client-Platform': clientPlatform(),
        ...(token ? { Authorization: `Bearer ${token}` } : {}),
      },
      signal: options.signal,
      cache: 'no-store',
    });
  } catch (e) {
    if (isAbort(e)) throw e;
    throw networkError();
  }
  if (!res.ok) throw new ApiError(res.status, res.statusText);
  return res.blob();
}

// Always the cloud, with the cloud token. Transport failures propagate unchanged.
export async function cloudRequest<T = unknown>(path: string, options: RequestOptions = {}): Promise<T> {
  const token = readKey('cloudToken');
  const res = await fetch(`${cloudBase()}/api${path}`, {
    method: (options.method ?? 'GET').toUpperCase(),
    body: options.body,
    headers: headersFor(token, options.headers),
    signal: options.signal,
  });
  if (!res.ok) {
    const err = await readBody(res);
    const code = typeof err.code === 'string' ? err.code : undefined;
    if (
      token &&
      refusesCloudToken(res.status, code) &&
      readKey('localApiBase') &&
      !path.startsWith('/auth/login')
    ) {
      cloudSessionLost(token);
      throw new ApiError(res.status, t('common.cloudSession'), 'cloud_session');
    }
    throw new ApiError(
      res.status,
      typeof err.error === 'string' ? err.error : res.statusText,
      typeof err.code === 'string' ? err.code : undefined,
    );
  }
  return (await parseAnswer(res)) as T;
}

// A request to a named base with a named token, outside the routing (id translation, resume).
export async function postTo<T>(base: string, path: string, body: unknown, token: string | null): Promise<T> {
  const res = await fetch(`${base}/api${path}`, {
    method: 'POST',
    body: JSON.stringify(body),
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
  });
  if (!res.ok) throw new ApiError(res.status, `${path} → ${res.status}`);
  return (await parseAnswer(res)) as T;
}

// Maps local ids to cloud ids (direction `local`) or back (`cloud`) through the synchronisation ids.
export async function translateIds(
  direction: Direction,
  games: string[],
  databases: string[],
): Promise<IdMaps> {
  const result: IdMaps = { games: {}, databases: {} };
  if (!games.length && !databases.length) return result;
  const local = { base: primaryBase(), token: readKey('token') };
  const cloud = { base: cloudBase(), token: readKey('cloudToken') };
  const [source, target] = direction === 'local' ? [local, cloud] : [cloud, local];
  const ids = await postTo<IdMaps>(source.base, '/sync/ids', { games, databases }, source.token);
  const syncGames = Object.values(ids?.games ?? {});
  const syncDbs = Object.values(ids?.databases ?? {});
  const resolved = await postTo<IdMaps>(
    target.base,
    '/sync/resolve',
    { games: syncGames, databases: syncDbs },
    target.token,
  );
  for (const kind of ['games', 'databases'] as const)
    for (const [id, syncId] of Object.entries(ids?.[kind] ?? {})) {
      const to = resolved?.[kind]?.[syncId];
      if (to !== undefined && to !== null) result[kind][id] = String(to);
    }
  return result;
}

export { isLocalBackendReady };
