// Repertoire tasks: games of this computer tied to the user's repertoire, answered by the primary
// server (the cloud cannot see local games before synchronisation).
import type { SavedCopy } from './games';
import { del, get, patch, post, query } from './http';

export type TaskKind = 'review-import' | 'review-failed' | 'deviation-mine' | 'deviation-theirs';
export type TaskStatus = 'open' | 'done' | 'dismissed';

export interface TaskGame {
  id: string;
  white?: string | null;
  black?: string | null;
  whiteElo?: number | null;
  blackElo?: number | null;
  gameDate?: string | null;
}

export interface TaskPayload {
  moveNumber?: number;
  isWhiteMove?: boolean;
  moveSan?: string;
  fen?: string;
  workFen?: string;
  expectedSan?: string[];
  count?: number;
  repGameId?: string | number | null;
  failedLeafIds?: (string | number)[];
}

export interface RepertoireTask {
  id: string;
  kind: TaskKind;
  status: TaskStatus;
  createdAt?: string;
  game?: TaskGame | null;
  database?: { id: string; name?: string; isRepertoireWhite?: boolean; isRepertoireBlack?: boolean } | null;
  workGameId?: string | null;
  payload?: TaskPayload | null;
}

export interface ScanResult {
  scanned: number;
  matches: number;
  depth: number;
  created: number;
  total: number;
  deviationsOn: boolean;
  deviationsNoNames: boolean;
  deviations: number;
  deviationsCreated: number;
  deviationsBumped: number;
  truncated: boolean;
  continueTo?: string | null;
}

export interface ScanRequest {
  collectionId: string;
  dateFrom?: string;
  dateTo?: string;
}

export const repertoireTasksApi = {
  list: (status?: string, sort?: string, dir?: string) =>
    get<RepertoireTask[]>(
      `/repertoire-tasks${query({ status, sort: sort === 'created' ? undefined : sort, dir })}`,
    ),
  count: () => get<{ open: number }>('/repertoire-tasks/count'),
  bulkUpdate: (ids: string[], status: TaskStatus) => patch('/repertoire-tasks/bulk', { ids, status }),
  scan: (body: ScanRequest) => post<ScanResult>('/repertoire-tasks/scan', body),
  get: (id: string) => get<RepertoireTask>(`/repertoire-tasks/${id}`),
  work: (id: string) => post<{ gameId: string }>(`/repertoire-tasks/${id}/work`),
  // Answers as a game's save to model games does.
  saveToModel: (id: string) => post<SavedCopy>(`/repertoire-tasks/${id}/save-to-model`),
  update: (id: string, status: TaskStatus) => patch(`/repertoire-tasks/${id}`, { status }),
  remove: (id: string) => del(`/repertoire-tasks/${id}`),
};
