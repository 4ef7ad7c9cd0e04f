// Repertoire tasks (hub routes: ids are translated by the request layer).
import { apiRequest, cloudRequest, postTo, translateIds } from '../request';
import { cloudBaseFor } from '../routing';
import { cloudBase, primaryBase } from '../bases';
import { readKey } from '../storage';
import { del, get, patch, post, query } from './http';

type SaveAnswer = { gameId?: unknown; targetId?: unknown; created?: boolean; [k: string]: unknown };

// The cloud saves the game into a model collection; when that collection exists here too (or was
// just created) it is brought down first so that the game gets a local id.
async function saveToModel(id: string, body?: Record<string, unknown>): Promise<SaveAnswer> {
  const path = `/repertoire-tasks/${id}/save-to-model`;
  if (!cloudBaseFor(path)) return post<SaveAnswer>(path, body);
  const answer = await apiRequest<SaveAnswer>(path, { method: 'POST', body: JSON.stringify(body ?? {}) });
  if (!answer || answer.targetId == null) return answer;
  const gameId = String(answer.gameId ?? '');
  const targetId = String(answer.targetId);
  const translate = () =>
    translateIds('cloud', gameId ? [gameId] : [], [targetId]).catch(
      () => ({ games: {}, databases: {} }) as Awaited<ReturnType<typeof translateIds>>,
    );
  let maps = await translate();
  if (gameId && !maps.games[gameId] && (maps.databases[targetId] || answer.created)) {
    const ids = await cloudRequest<{ databases?: Record<string, string> }>('/sync/ids', {
      method: 'POST',
      body: JSON.stringify({ games: [], databases: [targetId] }),
    });
    const syncId = ids?.databases?.[targetId];
    if (syncId)
      await postTo(
        primaryBase(),
        '/sync/run',
        { cloudUrl: cloudBase(), cloudToken: readKey('cloudToken'), collectionSyncIds: [syncId] },
        readKey('token'),
      );
    maps = await translate();
  }
  return {
    ...answer,
    gameId: gameId ? (maps.games[gameId] ?? `cloud:${gameId}`) : answer.gameId,
    targetId: maps.databases[targetId] ?? `cloud:${targetId}`,
  };
}

export const repertoireTasksApi = {
  list: (status?: string, sort?: string, dir?: string) =>
    get(`/repertoire-tasks${query({ status, sort: sort === 'created' ? undefined : sort, dir })}`),
  count: () => get('/repertoire-tasks/count'),
  bulkUpdate: (ids: string[], status: string) => patch('/repertoire-tasks/bulk', { ids, status }),
  scan: (body: Record<string, unknown>) => post('/repertoire-tasks/scan', body),
  get: (id: string) => get(`/repertoire-tasks/${id}`),
  work: (id: string) => post(`/repertoire-tasks/${id}/work`),
  saveToModel,
  update: (id: string, status: string) => patch(`/repertoire-tasks/${id}`, { status }),
  remove: (id: string) => del(`/repertoire-tasks/${id}`),
};
