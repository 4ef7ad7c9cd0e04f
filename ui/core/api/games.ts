// Games, their move trees and sharing.
import { apiRequest, cloudRequest } from '../request';
import { ApiError } from '../apiError';
import { isLocalBackendReady } from '../bases';
import { cloudWhenLocal, del, enc, get, patch, post, put } from './http';
import type { GameRecord, NodeRecord } from '../chess';

/** What a tree edit did to the game's node list, as its answer lists it. */
export interface NodeChanges {
  added: NodeRecord[];
  changed: NodeRecord[];
  removed: string[];
  /** Present when the edit moved the game's start. */
  startingFen?: string | null;
}

/** A kept earlier version of a game (GET /games/{id}/history). */
export interface GameVersion {
  id: string;
  copyId: string;
  stateAt: string;
  kind: string;
  moveCount: number;
}

export interface SelfReviewAnswer {
  text?: string;
  done?: true;
  choice?: string;
  choices?: string[];
}
export interface SelfReviewRecord {
  answers: Record<string, SelfReviewAnswer>;
  completedAt?: string | null;
}

// An exercise made from a position (POST /games/{id}/to-exercise/{target}).
export interface ExerciseSaved {
  gameId: string;
  targetId: string;
  targetName: string;
  createdCollection: boolean;
  already: boolean;
}

export interface SavedCopy {
  gameId?: string;
  targetId?: string;
  targetName?: string;
  already?: boolean;
  created?: boolean;
}

// The cloud id of a local game (`cloud:`/`online:` ids carry it); the synchronisation module
// resolves the others and plugs its resolver in here.
let cloudGameId: (id: string) => Promise<string> = async (id) => {
  const m = /^(?:cloud|online):(\d+)$/.exec(id);
  if (m) return m[1]!;
  throw new ApiError(409, 'not_in_cloud', 'not_in_cloud');
};
export function setCloudGameIdResolver(fn: (id: string) => Promise<string>) {
  cloudGameId = fn;
}

const localShares = () => isLocalBackendReady();

async function pgnText(id: string, failure: string): Promise<string> {
  try {
    const text = await apiRequest<unknown>(`/games/${id}/pgn`);
    return typeof text === 'string' ? text : JSON.stringify(text);
  } catch (e) {
    if (e instanceof DOMException && e.name === 'AbortError') throw e;
    throw new ApiError(
      e instanceof ApiError ? e.status : 0,
      failure,
      e instanceof ApiError ? e.code : undefined,
    );
  }
}

export const gamesApi = {
  tree: (body: Record<string, unknown>) => post('/games/tree', body),
  get: (id: string) => get<GameRecord>(`/games/${id}`),
  tournament: (id: string) =>
    id.startsWith('orvel:') ? get(`/orvel/tournament/${id.slice(6)}`) : get(`/games/${id}/tournament`),
  moves: (id: string) => get<NodeRecord[]>(`/games/${id}/moves`),
  shareGet: (id: string) => get(`/games/${id}/share`),
  async shareCreate(id: string, body: Record<string, unknown> = {}) {
    if (!localShares()) return post(`/games/${id}/share`, body);
    return cloudRequest(`/games/${await cloudGameId(id)}/share`, {
      method: 'POST',
      body: JSON.stringify(body),
    });
  },
  async shareRemove(id: string) {
    if (!localShares()) return del(`/games/${id}/share`);
    return cloudRequest(`/games/${await cloudGameId(id)}/share`, { method: 'DELETE' });
  },
  shared: (token: string) => get(`/shared/${enc(token)}`),
  lessonShareCreate: (id: string) => post(`/lessons/${enc(id)}/share`),
  lessonShareRemove: (id: string) => del(`/lessons/${enc(id)}/share`),
  videoShareCreate: (id: string, title: string) => post(`/help-videos/${enc(id)}/share`, { title }),
  videoShareRemove: (id: string) => del(`/help-videos/${enc(id)}/share`),
  // Help videos and lessons are the cloud's, and a link needs no session: the desktop asks the cloud.
  sharedVideo: (token: string) => cloudWhenLocal(`/shared/video/${enc(token)}`),
  sharedLesson: (token: string) => cloudWhenLocal(`/shared/lesson/${enc(token)}`),
  updateMeta: (id: string, fields: Record<string, unknown>) => patch(`/games/${id}`, fields),
  delete: (id: string, hard = false) => del(`/games/${id}${hard ? '?hard=1' : ''}`),
  restore: (id: string) => post(`/games/${id}/restore`),
  annotateNode: (id: string, node: string, fields: Record<string, unknown>) =>
    patch(`/games/${id}/nodes/${node}`, fields),
  addMove: (id: string, body: Record<string, unknown>) =>
    post<NodeRecord & { created: boolean; changes?: NodeChanges }>(`/games/${id}/nodes`, body),
  replaceMove: (id: string, node: string, body: Record<string, unknown>) =>
    post<{ removed?: number; kept?: number; nodeId?: string; changes?: NodeChanges }>(
      `/games/${id}/nodes/${node}/replace`,
      body,
    ),
  // The anchor is sent whenever it is given, null included (null merges at the start).
  // keepPartial: a game with an illegal move merges the moves before it (else it is refused, naming it).
  mergePgn: (id: string, pgn: string, anchorNodeId?: string | null, keepPartial = false) =>
    post<{ created: number; updated: number; adoptedHeaders?: boolean }>(`/games/${id}/merge-pgn`, {
      pgn,
      ...(anchorNodeId === undefined ? {} : { anchorNodeId }),
      ...(keepPartial ? { keepPartial: true } : {}),
    }),
  copyTo: (id: string, target: string, skipDuplicate = false) =>
    post<SavedCopy>(`/games/${id}/copy-to/${target}`, skipDuplicate ? { skipDuplicate: true } : undefined),
  savePgn: (pgn: string, options: Record<string, unknown> = {}) =>
    post<SavedCopy>('/games/save-pgn', { pgn, ...options }),
  saveToModel: (id: string, collectionId?: string) =>
    post<SavedCopy>(`/games/${id}/save-to-model`, collectionId ? { collectionId } : {}),
  selfReview: (id: string) => get<SelfReviewRecord>(`/games/${id}/self-review`),
  saveSelfReview: (id: string, review: Record<string, unknown>) => put(`/games/${id}/self-review`, review),
  history: (id: string) => get<GameVersion[]>(`/games/${id}/history`),
  restoreVersion: (id: string, version: string | number) => post(`/games/${id}/history/${version}/restore`),
  duplicate: (id: string) => post(`/games/${id}/duplicate`),
  sendTo: (id: string, target: string, nodeId: string) =>
    post<{ gameId: string }>(`/games/${id}/send-to/${target}`, { nodeId }),
  /** `id` `position` for a free position (`fen` in the body); `target` `new` makes the collection too. */
  toExercise: (id: string, target: string, body?: Record<string, unknown>) =>
    post<ExerciseSaved>(`/games/${id}/to-exercise/${target}`, body),
  promoteNode: (id: string, node: string) => post(`/games/${id}/nodes/${node}/promote`),
  deleteNode: (id: string, node: string) =>
    del<{ parentId: string | null; changes?: NodeChanges }>(`/games/${id}/nodes/${node}`),
  truncateNode: (id: string, node: string) => post(`/games/${id}/nodes/${node}/truncate`),
  truncateNodeBefore: (id: string, node: string) => post(`/games/${id}/nodes/${node}/truncate-before`),
  addNodeTag: (id: string, node: string, tagId: string) => post(`/games/${id}/nodes/${node}/tags`, { tagId }),
  removeNodeTag: (id: string, node: string, tag: string) => del(`/games/${id}/nodes/${node}/tags/${tag}`),
  clocksToText: (id: string, clockWhite: string, clockBlack: string) =>
    post<{ converted: number }>(`/games/${id}/clocks-to-text`, { clockWhite, clockBlack }),
  getPgnText: (id: string) => pgnText(id, 'Error obtenint el PGN'),
  // The text to save as a file; the caller hands it to the save function.
  downloadPgn: (id: string) => pgnText(id, 'Error descarregant PGN'),
};
