// Hub features (coaching, assignments, groups…) live in the cloud and speak cloud ids; the
// desktop's screens speak local ids. Bodies going up and answers coming down are translated here.
import { ApiError } from './apiError';
import { markCloud } from './marking';

export type IdMaps = { games: Record<string, string>; databases: Record<string, string> };
export type Direction = 'local' | 'cloud';
export type Translate = (direction: Direction, games: string[], databases: string[]) => Promise<IdMaps>;

const DIGITS = /^\d+$/;
type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v);

function carriesIds(route: string): boolean {
  return (
    route.startsWith('/assignments') ||
    /^\/groups\/[^/]+\/collections$/.test(route) ||
    // Automatic imports name the collection their games go to: a local number would land them in
    // whatever cloud collection has it.
    route.startsWith('/online-auto-import')
  );
}

// Local → cloud ids in a hub request body; a record without a cloud counterpart cannot be sent.
export async function translateHubBody(
  route: string,
  body: string | undefined,
  translate: Translate,
): Promise<string | undefined> {
  if (!body || !carriesIds(route)) return body;
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return body;
  }
  if (!isObj(parsed)) return body;
  const collectionId =
    typeof parsed.collectionId === 'string' && DIGITS.test(parsed.collectionId) ? parsed.collectionId : null;
  const gameId = typeof parsed.gameId === 'string' && DIGITS.test(parsed.gameId) ? parsed.gameId : null;
  if (!collectionId && !gameId) return body;
  const maps = await translate('local', gameId ? [gameId] : [], collectionId ? [collectionId] : []);
  const out: Obj = { ...parsed };
  if (collectionId) {
    const to = maps.databases[collectionId];
    if (!to) throw new ApiError(409, 'not_in_cloud', 'not_in_cloud');
    out.collectionId = to;
  }
  if (gameId) {
    const to = maps.games[gameId];
    if (!to) throw new ApiError(409, 'not_in_cloud', 'not_in_cloud');
    out.gameId = to;
  }
  return JSON.stringify(out);
}

// Gathers id slots, translates them all at once, then writes local ids or `cloud:{id}` back.
class Slots {
  games: [Obj, string][] = [];
  databases: [Obj, string][] = [];
  game(o: unknown, f: string) {
    if (isObj(o) && o[f] !== undefined && o[f] !== null) this.games.push([o, f]);
  }
  database(o: unknown, f: string) {
    if (isObj(o) && o[f] !== undefined && o[f] !== null) this.databases.push([o, f]);
  }
  async apply(translate: Translate, missing: (cloudId: string) => unknown = (id) => `cloud:${id}`) {
    const ids = (slots: [Obj, string][]) => [...new Set(slots.map(([o, f]) => String(o[f])))];
    let maps: IdMaps = { games: {}, databases: {} };
    try {
      if (this.games.length || this.databases.length)
        maps = await translate('cloud', ids(this.games), ids(this.databases));
    } catch {
      /* a failed translation counts as having no counterpart */
    }
    for (const [o, f] of this.games) o[f] = maps.games[String(o[f])] ?? missing(String(o[f]));
    for (const [o, f] of this.databases) o[f] = maps.databases[String(o[f])] ?? missing(String(o[f]));
  }
}

const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

export async function translateHubAnswer<T>(route: string, answer: T, translate: Translate): Promise<T> {
  const slots = new Slots();
  if (route.startsWith('/assignments')) {
    const items = Array.isArray(answer)
      ? answer
      : isObj(answer) && Array.isArray(answer.created)
        ? answer.created
        : [answer];
    for (const item of items) {
      if (!isObj(item)) continue;
      slots.game(item.game, 'id');
      slots.database(item.collection, 'id');
    }
    await slots.apply(translate);
    return answer;
  }
  if (/^\/groups\/[^/]+\/(shared|messages|assignments)$/.test(route) && isObj(answer)) {
    for (const c of list(answer.collections)) {
      if (isObj(c) && c.collectionId != null) c.cloudId = c.collectionId;
      slots.database(c, 'collectionId');
    }
    for (const m of list(answer.messages))
      if (isObj(m) && isObj(m.payload) && m.payload.kind === 'collection')
        slots.database(m.payload, 'collectionId');
    for (const it of list(answer.items)) {
      if (!isObj(it)) continue;
      slots.database(it.collection, 'id');
      slots.game(it.game, 'id');
    }
    await slots.apply(translate);
    return answer;
  }
  if (
    (route === '/coaching/shared-collections' || /^\/coaching\/relations\/[^/]+\/shared$/.test(route)) &&
    isObj(answer)
  ) {
    for (const item of [...list(answer.sharedByMe), ...list(answer.sharedWithMe)]) {
      if (!isObj(item)) continue;
      const cloudId = item.collectionId ?? item.id;
      item.localCollectionId = cloudId;
      slots.database(item, 'localCollectionId');
    }
    await slots.apply(translate, () => null);
    return answer;
  }
  if (route.startsWith('/online-auto-import')) {
    for (const item of Array.isArray(answer) ? answer : [answer]) slots.database(item, 'collectionId');
    await slots.apply(translate);
    return answer;
  }
  return markCloud(answer);
}
