// Starter repertoires and exercise packs. With a local server the catalogue lives in the cloud and
// the chosen items come down as synchronised collections.
import { cloudRequest, cloudSessionLost, postTo, translateIds } from '../request';
import { ApiError } from '../apiError';
import { cloudBase, isLocalBackendReady, primaryBase } from '../bases';
import { currentLanguage } from '../i18n';
import { readKey } from '../storage';
import { cloud, get, post } from './http';

type Item = Record<string, unknown>;

function requireCloudToken(): string {
  const token = readKey('cloudToken');
  if (!token) {
    cloudSessionLost(null);
    throw new ApiError(401, 'cloud_auth', 'cloud_auth');
  }
  return token;
}

// Cloud collection ids → local ids after bringing them down through a synchronisation run.
async function bringDown(cloudIds: string[]): Promise<Record<string, string>> {
  const cloudToken = requireCloudToken();
  const ids = await cloud.post<{ databases?: Record<string, string> }>('/sync/ids', {
    games: [],
    databases: cloudIds,
  });
  const syncIds = cloudIds.map((id) => ids?.databases?.[id]).filter((s): s is string => !!s);
  await postTo(
    primaryBase(),
    '/sync/run',
    {
      cloudUrl: cloudBase(),
      cloudToken,
      collectionSyncIds: syncIds,
      personalInBackground: true,
    },
    readKey('token'),
  );
  const resolved = await postTo<{ databases?: Record<string, string> }>(
    primaryBase(),
    '/sync/resolve',
    { games: [], databases: syncIds },
    readKey('token'),
  );
  const out: Record<string, string> = {};
  for (const id of cloudIds) {
    const local = resolved?.databases?.[ids?.databases?.[id] ?? ''];
    if (local !== undefined && local !== null) out[id] = String(local);
  }
  if (Object.keys(out).length < cloudIds.length)
    throw new ApiError(502, 'download_failed', 'download_failed');
  return out;
}

async function localIdsOf(items: Item[], field: string, taken: (i: Item) => boolean) {
  const ids = items.filter(taken).map((i) => String(i[field]));
  if (!ids.length) return {} as Record<string, string>;
  return (await translateIds('cloud', [], ids).catch(() => ({ databases: {} as Record<string, string> })))
    .databases;
}

const lang = () => currentLanguage() || 'ca';

export const starterRepertoiresApi = {
  async list(language = lang()): Promise<Item[]> {
    if (!isLocalBackendReady()) return get<Item[]>(`/starter-repertoires?lang=${language}`);
    requireCloudToken();
    const items = (await cloudRequest<Item[]>(`/starter-repertoires?lang=${language}`)) ?? [];
    const map = await localIdsOf(items, 'myCollectionId', (i) => i.myCollectionId != null);
    return items.map((i) => {
      if (i.myCollectionId == null) return i;
      const local = map[String(i.myCollectionId)];
      return local
        ? { ...i, myCollectionId: local }
        : { ...i, cloudCollectionId: i.myCollectionId, myCollectionId: null, status: 'none', inCloud: true };
    });
  },
  async add(keys: string[], language = lang()) {
    if (!isLocalBackendReady()) return post('/starter-repertoires/add', { keys, lang: language });
    requireCloudToken();
    const answer = await cloud.post<{ added?: Item[]; editable?: unknown }>('/starter-repertoires/add', {
      keys,
      lang: language,
    });
    const added = answer?.added ?? [];
    const map = await bringDown(added.map((a) => String(a.collectionId)));
    return { ...answer, added: added.map((a) => ({ ...a, collectionId: map[String(a.collectionId)] })) };
  },
  fromGames: (body: Record<string, unknown>) => post('/starter-repertoires/from-games', body),
  async downloadFromCloud(item: Item, name: string) {
    const cloudId = String(item.cloudCollectionId);
    const map = await bringDown([cloudId]);
    return {
      key: item.key,
      side: item.side,
      mode: 'copy',
      games: item.games,
      name,
      collectionId: map[cloudId],
    };
  },
};

export const exercisePacksApi = {
  async list(): Promise<Item[]> {
    if (!isLocalBackendReady()) return get<Item[]>('/exercise-packs');
    requireCloudToken();
    const items = (await cloudRequest<Item[]>('/exercise-packs')) ?? [];
    const map = await localIdsOf(items, 'collectionId', (i) => !!i.added && i.collectionId != null);
    return items.map((i) => {
      if (!i.added || i.collectionId == null) return i;
      const local = map[String(i.collectionId)];
      return local ? { ...i, collectionId: local } : { ...i, added: false, inCloud: true };
    });
  },
  async add(keys: string[]) {
    if (!isLocalBackendReady()) return post('/exercise-packs/add', { keys });
    requireCloudToken();
    const answer = await cloud.post<{ added?: Item[] }>('/exercise-packs/add', { keys });
    const added = answer?.added ?? [];
    const map = await bringDown(added.map((a) => String(a.collectionId)));
    return { ...answer, added: added.map((a) => ({ ...a, collectionId: map[String(a.collectionId)] })) };
  },
  async remove(key: string, localCollectionId?: string) {
    if (!isLocalBackendReady()) return post('/exercise-packs/remove', { key });
    const cloudToken = requireCloudToken();
    if (localCollectionId) {
      const ids = await postTo<{ databases?: Record<string, string> }>(
        primaryBase(),
        '/sync/ids',
        { games: [], databases: [localCollectionId] },
        readKey('token'),
      );
      const collectionSyncId = ids?.databases?.[localCollectionId];
      if (collectionSyncId)
        await postTo(
          primaryBase(),
          '/sync/forget',
          { cloudUrl: cloudBase(), cloudToken, collectionSyncId, push: false },
          readKey('token'),
        );
    }
    return cloud.post('/exercise-packs/remove', { key });
  },
};
