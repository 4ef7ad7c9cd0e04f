// Games from online accounts, automatic imports and import sources.
import { del, enc, get, patch, post, put } from './http';

export const CHESSCOM_SPEEDS = ['bullet', 'blitz', 'rapid', 'daily'] as const;
export const LICHESS_SPEEDS = ['bullet', 'blitz', 'rapid', 'classical', 'correspondence'] as const;

export const onlineImportApi = {
  importGames: (provider: 'chesscom' | 'lichess', request: Record<string, unknown>) =>
    post(`/${provider}/import-games`, request),
};

export const autoImportApi = {
  list: () => get('/online-auto-import'),
  save: (provider: string, settings: Record<string, unknown>) =>
    put(`/online-auto-import/${enc(provider)}`, settings),
  checkNow: (provider: string) => post(`/online-auto-import/${enc(provider)}/check`),
  remove: (provider: string) => del(`/online-auto-import/${enc(provider)}`),
};

export const importSourcesApi = {
  list: () => get('/import-sources'),
  create: (fields: Record<string, unknown>) => post('/import-sources', fields),
  update: (id: string, fields: Record<string, unknown>) => patch(`/import-sources/${id}`, fields),
  remove: (id: string) => del(`/import-sources/${id}`),
  run: (id: string) => post(`/import-sources/${id}/run`),
};
