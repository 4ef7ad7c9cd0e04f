// Cloud synchronisation of collections (the screens and the schedule belong to the sync panel).
import { post } from './http';

export const syncApi = {
  run: (body: Record<string, unknown>) => post('/sync/run', body),
  personalRun: (body: Record<string, unknown>) => post('/sync/personal/run', body),
  cloudList: (body: Record<string, unknown>) => post('/sync/cloud-list', body),
  forget: (body: Record<string, unknown>) => post('/sync/forget', body),
  unlink: (body: Record<string, unknown>) => post('/sync/unlink', body),
};
