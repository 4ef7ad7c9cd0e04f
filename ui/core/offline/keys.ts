// Keys of the offline store, the paths whose answers it keeps, and the ids it makes. Every key
// carries the user's id, so that people sharing a browser never see each other's copies.

export const keys = {
  index: (uid: string) => `idx|${uid}`,
  answer: (uid: string, path: string) => `r|${uid}|${normalisePath(path)}`,
  list: (uid: string, collectionId: string) => `list|${uid}|${collectionId}`,
  queuePrefix: (uid: string) => `q|${uid}|`,
  queue: (uid: string, sequence: number) => `q|${uid}|${String(sequence).padStart(16, '0')}`,
  map: (uid: string) => `map|${uid}`,
  /** One id map entry (temporary id -> server id), written alone as the replay learns it. */
  mapEntry: (uid: string, tempId: string) => `map|${uid}|${tempId}`,
  mapEntriesPrefix: (uid: string) => `map|${uid}|`,
  /** The version of a kept game's node list and the number of its change records. */
  movesState: (uid: string, game: string) => `mv|${uid}|${game}`,
  movesStatePrefix: (uid: string) => `mv|${uid}|`,
  /** One offline edit's changes to a kept game's node list, in the order they were made. */
  movesChanges: (uid: string, game: string, sequence: number) =>
    `md|${uid}|${game}|${String(sequence).padStart(10, '0')}`,
  movesChangesPrefix: (uid: string, game?: string) =>
    game === undefined ? `md|${uid}|` : `md|${uid}|${game}|`,
};

/** The range of keys that begin with a prefix. */
export const prefixRange = (prefix: string) => IDBKeyRange.bound(prefix, `${prefix}\uffff`);

/** The sequence number of a queue key. */
export const queueSequence = (key: string): number => Number(key.slice(key.lastIndexOf('|') + 1));

/** A queued write's key: after the last one and never behind the clock, so that keys made by an
 * earlier run or another tab are never reused. */
export const nextSequence = (lastKey: string | undefined, now: number): number =>
  Math.max(lastKey === undefined ? 0 : queueSequence(lastKey) + 1, now);

/** Trailing slashes off the route (an empty one becomes `/`), query parameters sorted, empty query
 * dropped. */
export function normalisePath(path: string): string {
  const mark = path.indexOf('?');
  const route = (mark < 0 ? path : path.slice(0, mark)).replace(/\/+$/, '') || '/';
  if (mark < 0) return route;
  const params = new URLSearchParams(path.slice(mark + 1));
  const sorted = [...params.entries()].sort(([a, av], [b, bv]) =>
    a === b ? (av < bv ? -1 : av > bv ? 1 : 0) : a < b ? -1 : 1,
  );
  if (sorted.length === 0) return route;
  return `${route}?${new URLSearchParams(sorted).toString()}`;
}

export const routeOf = (path: string): string => normalisePath(path).split('?')[0] ?? '/';

// Answers worth keeping: the reads a kept collection's screens make. Game and collection answers are
// kept only for offline collections (the caller checks).
const KEPT: RegExp[] = [
  /^\/auth\/me$/,
  /^\/auth\/preferences$/,
  /^\/collections$/,
  /^\/collections\/\d+$/,
  /^\/games\/\d+$/,
  /^\/games\/\d+\/moves$/,
  /^\/training\/games\/\d+$/,
  /^\/training\/collections\/\d+$/,
  /^\/training\/overview$/,
  /^\/training\/today$/,
  /^\/training\/activity$/,
  /^\/training\/next-due$/,
  /^\/tags$/,
  /^\/collection-tags$/,
];

/** Is this normalised path one whose answer the store keeps? Then what it belongs to. */
export function keptPath(path: string): { game?: string; collection?: string } | null {
  const normalised = normalisePath(path);
  const [route = '/', query] = normalised.split('?');
  if (!KEPT.some((re) => re.test(route))) return null;
  // Only the activity and the next due item are read with a query.
  if (query && !/^\/training\/(activity|next-due)$/.test(route)) return null;
  const game = /^\/(?:training\/)?games\/(\d+)/.exec(route)?.[1];
  if (game) return { game };
  const collection = /^\/(?:training\/)?collections\/(\d+)$/.exec(route)?.[1];
  if (collection) return { collection };
  return {};
}

// Temporary ids: "-", the time in milliseconds, six random digits drawn once per start (so two
// tabs started in the same millisecond differ) and a six-digit counter that never resets (so a large
// copy or merge in one millisecond never repeats one).
const startDigits = String(Math.floor(Math.random() * 1_000_000)).padStart(6, '0');
let counter = 0;
export function temporaryId(now: number = Date.now()): string {
  counter = (counter + 1) % 1_000_000;
  return `-${now}${startDigits}${String(counter).padStart(6, '0')}`;
}
export const isTemporaryId = (id: unknown): id is string => typeof id === 'string' && /^-\d+$/.test(id);

// Edit ids: the server applies a write once per id, so a send whose answer was lost is safe to repeat.
export function editId(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}
