// Live classes and lessons.
import { apiBlob } from '../request';
import { del, enc, get, post, put } from './http';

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
