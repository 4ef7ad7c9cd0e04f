// Live classes and lessons.
import { ApiError } from '../apiError';
import { cloudBase, isLocalBackendReady, primaryBase } from '../bases';
import { apiBlob, cloudRequest, sendForm, type RequestOptions } from '../request';
import { cloudBaseFor } from '../routing';
import { readKey } from '../storage';
import { blobWhenLocal, cloudWhenLocal, del, enc, get, patch, post, put } from './http';

// A lesson's form (its cover and audio as files) goes to whichever server answers /lessons.
async function sendLessonForm<T>(path: string, method: string, form: FormData): Promise<T> {
  const cloud = cloudBaseFor(path);
  const token = cloud ? readKey('cloudToken') : readKey('token');
  const res = await sendForm(`${cloud ?? primaryBase()}/api${path}`, { method, form, token });
  const body = (await res.json().catch(() => ({}))) as Record<string, unknown>;
  if (!res.ok)
    throw new ApiError(
      res.status,
      typeof body.error === 'string' ? body.error : res.statusText,
      typeof body.code === 'string' ? body.code : undefined,
    );
  return body as T;
}

// Classes need no account and live on the cloud only: the class page, its stream and the QR code
// always go to the cloud's address, with the session that belongs to it (the desktop's cloud token, a
// browser's own session) when there is one.
function classToken(): string | null {
  return (isLocalBackendReady() ? readKey('cloudToken') : readKey('token')) || null;
}

// The body and the session of a class request (its method stays beside the path).
function withSession(body?: unknown): RequestOptions {
  const token = classToken();
  return {
    ...(body === undefined ? {} : { body: JSON.stringify(body) }),
    headers: token ? { Authorization: `Bearer ${token}` } : {},
  };
}

export const classApi = {
  open: <T = unknown>(state: unknown, code?: string) =>
    cloudRequest<T>('/class', { method: 'POST', ...withSession({ state, code }) }),
  push: <T = unknown>(code: string, state: unknown) =>
    cloudRequest<T>(`/class/${enc(code)}`, { method: 'PUT', ...withSession({ state }) }),
  close: (code: string) => cloudRequest(`/class/${enc(code)}`, { method: 'DELETE', ...withSession() }),
  get: <T = unknown>(code: string) => cloudRequest<T>(`/class/${enc(code)}`, withSession()),
  /** The stream's address: a student's seat token, or the coach's session token. */
  streamUrl: (code: string, who: { seat?: string; coach?: boolean }) => {
    const q = new URLSearchParams();
    if (who.coach) q.set('token', classToken() ?? '');
    else if (who.seat) q.set('seat', who.seat);
    const text = q.toString();
    return `${cloudBase()}/api/class/${enc(code)}/stream${text ? `?${text}` : ''}`;
  },
  video: <T = unknown>(code: string, name: string, seat?: string) =>
    cloudRequest<T>(`/class/${enc(code)}/video`, { method: 'POST', ...withSession({ name, seat }) }),
  seat: <T = unknown>(code: string, body: { token?: string; name?: string }) =>
    cloudRequest<T>(`/class/${enc(code)}/seat`, { method: 'POST', ...withSession(body) }),
  chat: (code: string, text: string, seat?: string) =>
    cloudRequest(`/class/${enc(code)}/chat`, { method: 'POST', ...withSession({ text, seat }) }),
  /** The question is about `fen`, the position the coach asked about. */
  quizStart: (code: string, prompt: string, fen: string) =>
    cloudRequest(`/class/${enc(code)}/quiz`, { method: 'POST', ...withSession({ prompt, fen }) }),
  quizAnswer: (code: string, answer: { seat: string; quizId: string; move: string; comment?: string }) =>
    cloudRequest(`/class/${enc(code)}/quiz/answer`, { method: 'POST', ...withSession(answer) }),
  quizReveal: (code: string, solution: { uci: string } | null) =>
    cloudRequest(`/class/${enc(code)}/quiz/reveal`, { method: 'POST', ...withSession({ solution }) }),
  quizClose: (code: string) =>
    cloudRequest(`/class/${enc(code)}/quiz`, { method: 'DELETE', ...withSession() }),
  mute: (code: string, identity: string, source: 'microphone' | 'camera') =>
    cloudRequest(`/class/${enc(code)}/video/mute`, { method: 'POST', ...withSession({ identity, source }) }),
  history: <T = unknown>(code: string) => cloudRequest<T>(`/class/${enc(code)}/history`, withSession()),
  save: <T = unknown>(code: string, body: Record<string, unknown>) =>
    cloudRequest<T>(`/class/${enc(code)}/save`, { method: 'POST', ...withSession(body) }),
  settings: (code: string, settings: { showNotation: boolean }) =>
    cloudRequest(`/class/${enc(code)}/settings`, { method: 'PUT', ...withSession(settings) }),
  hand: (code: string, body: { seat?: string; up?: boolean; seatId?: string; all?: boolean }) =>
    cloudRequest(`/class/${enc(code)}/hand`, { method: 'POST', ...withSession(body) }),
  driver: (code: string, seatId: string | null) =>
    cloudRequest(`/class/${enc(code)}/driver`, { method: 'POST', ...withSession({ seatId }) }),
  drive: (code: string, seat: string, move: { state: unknown } | { release: true }) =>
    cloudRequest(`/class/${enc(code)}/drive`, { method: 'POST', ...withSession({ seat, ...move }) }),
  kick: (code: string, body: { seatId: string } | { identity: string }) =>
    cloudRequest(`/class/${enc(code)}/kick`, { method: 'POST', ...withSession(body) }),
  /** The link's QR code as an SVG picture (a blob: the window's policy refuses http: images). */
  qr: async (code: string, link: string): Promise<Blob> => {
    const res = await fetch(`${cloudBase()}/api/class/${enc(code)}/qr?link=${encodeURIComponent(link)}`);
    if (!res.ok) throw new ApiError(res.status, res.statusText);
    return res.blob();
  },
};

export const lessonsApi = {
  /** A collection's lessons; without one, the lessons given to the user one by one. */
  list: (collection: { collectionSyncId?: string; collectionId?: string }) =>
    get(
      collection.collectionSyncId
        ? `/lessons?collectionSyncId=${enc(collection.collectionSyncId)}`
        : collection.collectionId
          ? `/lessons?collectionId=${enc(collection.collectionId)}`
          : '/lessons',
    ),
  get: (id: string) => get(`/lessons/${enc(id)}`),
  /** A form with collectionId, slug, title and optionally timeline, cover and audio. */
  create: <T = unknown>(form: FormData) => sendLessonForm<T>('/lessons', 'POST', form),
  /** A form (to replace the cover or audio) or the members to change. */
  update: <T = unknown>(id: string, change: FormData | Record<string, unknown>) =>
    change instanceof FormData
      ? sendLessonForm<T>(`/lessons/${enc(id)}`, 'PATCH', change)
      : patch<T>(`/lessons/${enc(id)}`, change),
  audio: (id: string) => apiBlob(`/lessons/${enc(id)}/audio`),
  cover: (id: string) => apiBlob(`/lessons/${enc(id)}/cover`),
  remove: (id: string) => del(`/lessons/${enc(id)}`),
  saveProgress: (id: string, position: number, completed?: boolean) =>
    put(`/lessons/${enc(id)}/progress`, completed === undefined ? { position } : { position, completed }),
  listAccess: (id: string) => get(`/lessons/${enc(id)}/access`),
  grantAccess: (id: string, username: string, role: string) =>
    post(`/lessons/${enc(id)}/access`, { username, role }),
  revokeAccess: (id: string, username: string) => del(`/lessons/${enc(id)}/access/${enc(username)}`),
  // Lessons are the cloud's, and a link needs no session: the desktop asks the cloud.
  sharedData: (shareId: string) => cloudWhenLocal(`/shared/lesson/${enc(shareId)}/data`),
  sharedAudio: (shareId: string) => blobWhenLocal(`/shared/lesson/${enc(shareId)}/audio`),
};
