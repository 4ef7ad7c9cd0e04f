// Temporary ids in a queued write replaced by the server's ids once the writes that made them were
// answered.
import { isTemporaryId } from './keys';

export interface Write {
  method: string;
  path: string;
  body?: string;
}

const PATH_IDS = /\/(games|nodes)\/(-\d+)(?=\/|\?|$)/g;
const BODY_IDS = ['parentId', 'anchorNodeId', 'nodeId'] as const;

/** A write's body as an object; null for none or for a body that is no JSON object. */
export function parsed(body: string | undefined): Record<string, unknown> | null {
  if (!body) return null;
  try {
    const value: unknown = JSON.parse(body);
    return value && typeof value === 'object' && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : null;
  } catch {
    return null;
  }
}

/** Every temporary id in the map replaced inside a value (a training session's saved state names the
 * nodes it reached); the value itself when none is there. */
export function rewriteIds<T>(value: T, map: Record<string, string>): T {
  if (typeof value === 'string') return (isTemporaryId(value) && map[value] ? map[value] : value) as T;
  if (Array.isArray(value)) {
    const out = value.map((v: unknown) => rewriteIds(v, map));
    return (out.some((v, i) => v !== value[i]) ? out : value) as T;
  }
  if (value && typeof value === 'object') {
    let changed = false;
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) {
      out[k] = rewriteIds(v, map);
      if (out[k] !== v) changed = true;
    }
    return (changed ? out : value) as T;
  }
  return value;
}

// Saved training sessions: their state names nodes, made offline ones included.
const SESSION_PATH = /^\/training\/games\/[^/]+\/(?:session|learn-session)(?:\?|$)/;

export function rewriteWrite<W extends Write>(write: W, map: Record<string, string>): W {
  const path = write.path.replace(PATH_IDS, (whole, kind: string, id: string) =>
    map[id] ? `/${kind}/${map[id]}` : whole,
  );
  const body = parsed(write.body);
  if (!body) return { ...write, path };
  let changed = false;
  for (const field of BODY_IDS) {
    const id = body[field];
    if (typeof id === 'string' && map[id]) {
      body[field] = map[id];
      changed = true;
    }
  }
  if (Array.isArray(body.gameIds)) {
    const ids = body.gameIds.map((id: unknown) => (typeof id === 'string' && map[id] ? map[id] : id));
    if (ids.some((id, i) => id !== (body.gameIds as unknown[])[i])) {
      body.gameIds = ids;
      changed = true;
    }
  }
  if (SESSION_PATH.test(path) && body.state !== undefined) {
    const state = rewriteIds(body.state, map);
    if (state !== body.state) {
      body.state = state;
      changed = true;
    }
  }
  return { ...write, path, body: changed ? JSON.stringify(body) : write.body };
}

/** The temporary ids a write still names: it cannot reach the server before they are mapped. */
export function unresolvedTemporaryIds(write: Write): string[] {
  const ids = [...write.path.matchAll(PATH_IDS)].map((m) => m[2] ?? '');
  const body = parsed(write.body);
  if (body) {
    for (const field of BODY_IDS) {
      const id = body[field];
      if (isTemporaryId(id)) ids.push(id);
    }
    if (Array.isArray(body.gameIds)) for (const id of body.gameIds) if (isTemporaryId(id)) ids.push(id);
  }
  return ids;
}
