// Games from online accounts, automatic imports and import sources.
import { del, enc, get, patch, post, put } from './http';

export const CHESSCOM_SPEEDS = ['bullet', 'blitz', 'rapid', 'daily'] as const;
export const LICHESS_SPEEDS = ['bullet', 'blitz', 'rapid', 'classical', 'correspondence'] as const;

export type OnlineProvider = 'lichess' | 'chesscom';

export interface OnlineImportRequest {
  username: string;
  collectionId?: string;
  newCollection?: string;
  speeds?: string[];
  since?: string;
  until?: string;
  max?: number;
}

export const onlineImportApi = {
  importGames: (provider: OnlineProvider, request: OnlineImportRequest) =>
    post<{ importLogId: string; collectionId: string }>(`/${provider}/import-games`, request),
};

export interface AutoImport {
  provider: OnlineProvider;
  username: string;
  collectionId: string;
  collectionName: string;
  speeds: string[];
  enabled: boolean;
  lastGameAt: number | null;
  nextCheckAt: string | null;
  lastError: string | null;
}

export const autoImportApi = {
  list: () => get<AutoImport[]>('/online-auto-import'),
  save: (provider: string, settings: Record<string, unknown>) =>
    put<AutoImport>(`/online-auto-import/${enc(provider)}`, settings),
  checkNow: (provider: string) => post(`/online-auto-import/${enc(provider)}/check`),
  remove: (provider: string) => del(`/online-auto-import/${enc(provider)}`),
};

export interface ImportSource {
  id: string;
  kind: 'url' | 'folder';
  url: string | null;
  folder: string | null;
  name: string;
  collectionId: string;
  collectionName: string;
  lastRunAt: string | null;
  lastResult: 'read' | 'unchanged' | 'error' | null;
  // Runs by itself every so many minutes (null: only when asked), next at `nextRunAt`.
  everyMinutes?: number | null;
  nextRunAt?: string | null;
}

export const importSourcesApi = {
  list: () => get<ImportSource[]>('/import-sources'),
  create: (fields: Record<string, unknown>) => post<ImportSource>('/import-sources', fields),
  update: (id: string, fields: Record<string, unknown>) =>
    patch<ImportSource>(`/import-sources/${id}`, fields),
  remove: (id: string) => del(`/import-sources/${id}`),
  run: (id: string) => post<{ importLogId: string; collectionId: string }>(`/import-sources/${id}/run`),
};
