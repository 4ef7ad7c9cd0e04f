// Cloud synchronisation of collections (the schedule and the screens' operations are in core/sync/).
import { post } from './http';

export const syncApi = {
  run: (body: Record<string, unknown>) => post('/sync/run', body),
  personalRun: (body: Record<string, unknown>) => post('/sync/personal/run', body),
  cloudList: (body: Record<string, unknown>) => post('/sync/cloud-list', body),
  forget: (body: Record<string, unknown>) => post('/sync/forget', body),
  unlink: (body: Record<string, unknown>) => post('/sync/unlink', body),
  // Ids of the primary server to synchronisation ids, and back.
  ids: (body: { games: string[]; databases: string[] }) => post('/sync/ids', body),
  resolve: (body: { games: string[]; databases: string[] }) => post('/sync/resolve', body),
};
