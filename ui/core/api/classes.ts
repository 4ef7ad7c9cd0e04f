// Live classes and lessons.
import { ApiError } from '../apiError';
import { primaryBase } from '../bases';
import { apiBlob, sendForm } from '../request';
import { cloudBaseFor } from '../routing';
import { readKey } from '../storage';
import { del, enc, get, patch, post, put } from './http';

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

export const classApi = {
  open: (state: unknown, code?: string) => post('/class', { state, code }),
  push: (id: string, state: unknown) => put(`/class/${id}`, { state }),
  close: (id: string) => del(`/class/${id}`),
  get: (id: string) => get(`/class/${id}`),
  video: (id: string, name: string, seat: string) => post(`/class/${id}/video`, { name, seat }),
  seat: (id: string, body?: Record<string, unknown>) => post(`/class/${id}/seat`, body),
  chat: (id: string, text: string, seat: string) => post(`/class/${id}/chat`, { text, seat }),
  quizStart: (id: string, prompt: string) => post(`/class/${id}/quiz`, { prompt }),
  quizAnswer: (id: string, answer: { seat: string; quizId: string; move: string; comment?: string }) =>
    post(`/class/${id}/quiz/answer`, answer),
  quizReveal: (id: string, solution: unknown) => post(`/class/${id}/quiz/reveal`, { solution }),
  quizClose: (id: string) => del(`/class/${id}/quiz`),
  mute: (id: string, identity: string, source: string) =>
    post(`/class/${id}/video/mute`, { identity, source }),
  history: (id: string) => get(`/class/${id}/history`),
  save: (id: string, body?: Record<string, unknown>) => post(`/class/${id}/save`, body),
  settings: (id: string, settings: Record<string, unknown>) => put(`/class/${id}/settings`, settings),
  hand: (id: string, body?: Record<string, unknown>) => post(`/class/${id}/hand`, body),
  driver: (id: string, seatId: string | null) => post(`/class/${id}/driver`, { seatId }),
  drive: (id: string, seat: string, move: Record<string, unknown>) =>
    post(`/class/${id}/drive`, { seat, ...move }),
  kick: (id: string, body: Record<string, unknown>) => post(`/class/${id}/kick`, body),
};

export const lessonsApi = {
  list: (collection: { collectionSyncId?: string; collectionId?: string }) =>
    get(
      collection.collectionSyncId
        ? `/lessons?collectionSyncId=${enc(collection.collectionSyncId)}`
        : `/lessons?collectionId=${enc(collection.collectionId ?? '')}`,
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
  sharedData: (shareId: string) => get(`/shared/lesson/${enc(shareId)}/data`),
  sharedAudio: (shareId: string) => apiBlob(`/shared/lesson/${enc(shareId)}/audio`),
};
