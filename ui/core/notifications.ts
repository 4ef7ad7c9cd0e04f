// The notifications stream: one Server-Sent Events connection per browser while a user is signed in,
// which tells the client what to refresh. A browser allows only a few connections to one server, so
// the tabs share it: the tab holding a lock keeps the connection and passes each event on to the
// others through a BroadcastChannel; when it closes, another tab takes the lock and connects. The
// connection reconnects by itself with a growing wait, and opens with a one-use ticket instead of
// the session token in its address.
import { cloudBase, isLocalBackendReady, primaryBase } from './bases';
import { clientId } from './clientId';
import { queryClient } from './queryClient';
import { queryKeys } from './queries';
import { PREFS_REFRESH_EVENT } from './prefsStore';
import { rereadUser } from './session';
import { readKey } from './storage';

export function reconnectDelay(retry: number, random: number = Math.random()): number {
  return Math.min(60_000, 2000 * 2 ** retry) + random * 1000;
}

export const STREAM_OPENED = 'stream:opened';

// What each event concerns, as query key prefixes of the families' reads.
export function refreshFor(kind: string, payload: unknown): (readonly unknown[])[] {
  const fields = (payload ?? {}) as { groupId?: unknown; collectionId?: unknown; importLogId?: unknown };
  const groupId = fields.groupId;
  switch (kind) {
    case 'coaching:request':
    case 'coaching:accepted':
      return [queryKeys.coaching.relations()];
    case 'notice:new':
      return [queryKeys.coaching.inbox];
    case 'assignment:new':
    case 'assignment:done':
      return [queryKeys.assignments.all];
    case 'group:message':
      return [
        groupId != null ? queryKeys.groups.messages(String(groupId)) : queryKeys.groups.all,
        queryKeys.groups.all,
      ];
    case 'group:invite':
      return [queryKeys.groups.all];
    case 'goals:updated':
      return [queryKeys.training.today, queryKeys.training.goalsLog];
    // An administrator changed the account: what its permissions open is read again (and its record,
    // by applyEvent).
    case 'account:updated':
      return [queryKeys.engines.status, queryKeys.engines.shares];
    case 'import:auto':
      return [queryKeys.repertoireTasks, queryKeys.onlineAutoImport, queryKeys.collections.list];
    // A stream that has just opened heard nothing of the changes made while it was away (or before
    // its first connection): the collection reads it would have refreshed are read again. Not the
    // preferences: a read of them could overwrite a change this window is about to save.
    case STREAM_OPENED:
      return [
        queryKeys.collections.list,
        queryKeys.collections.anyOne,
        queryKeys.collections.anyGames,
        queryKeys.collections.anyImports,
      ];
    case 'collection:changed':
    case 'import:done': {
      const id = fields.collectionId != null ? String(fields.collectionId) : null;
      const keys: (readonly unknown[])[] = [queryKeys.collections.list];
      if (id)
        keys.push(
          queryKeys.collections.one(id),
          queryKeys.collections.games(id),
          queryKeys.collections.imports(id),
        );
      if (kind === 'import:done' && fields.importLogId != null)
        keys.push(queryKeys.importLog(String(fields.importLogId)));
      return keys;
    }
    default:
      return [];
  }
}

// Whether an event asks this window to read its preferences again: not when this window saved them.
export function refreshesPrefs(kind: string, payload: unknown): boolean {
  if (kind === 'goals:updated') return true;
  if (kind !== 'prefs:changed') return false;
  return (payload as { origin?: unknown } | null)?.origin !== clientId();
}

export interface StreamEvent {
  kind: string;
  payload: unknown;
}

export function parseEvent(event: string, data: string): StreamEvent {
  let kind = event;
  let payload: unknown = null;
  try {
    const parsed = JSON.parse(data) as { kind?: string; payload?: unknown };
    if (parsed && typeof parsed.kind === 'string') kind = parsed.kind;
    payload = parsed?.payload ?? null;
  } catch {
    /* an event without JSON data still names what changed */
  }
  return { kind, payload };
}

// A burst of events (a replay of a thousand offline edits, a large import) names the same lists again
// and again: each read is refreshed once per window, not once per event (each refresh would cancel
// and restart the one before).
export const REFRESH_WINDOW_MS = 250;
const dueRefreshes = new Map<string, readonly unknown[]>();
let refreshTimer: ReturnType<typeof setTimeout> | null = null;

function refreshSoon(keys: readonly (readonly unknown[])[]): void {
  for (const key of keys) dueRefreshes.set(JSON.stringify(key), key);
  if (refreshTimer || !dueRefreshes.size) return;
  refreshTimer = setTimeout(() => {
    refreshTimer = null;
    const due = [...dueRefreshes.values()];
    dueRefreshes.clear();
    for (const queryKey of due) void queryClient.invalidateQueries({ queryKey });
  }, REFRESH_WINDOW_MS);
}

export function applyEvent({ kind, payload }: StreamEvent): void {
  refreshSoon(refreshFor(kind, payload));
  if (kind === 'account:updated') void rereadUser();
  if (refreshesPrefs(kind, payload)) window.dispatchEvent(new CustomEvent(PREFS_REFRESH_EVENT));
}

export const handleNotification = (event: string, data: string): void => applyEvent(parseEvent(event, data));

const EVENTS = [
  'coaching:request',
  'coaching:accepted',
  'notice:new',
  'assignment:new',
  'assignment:done',
  'group:message',
  'group:invite',
  'goals:updated',
  'import:auto',
  'collection:changed',
  'import:done',
  'prefs:changed',
  'account:updated',
];

type SourceFactory = (url: string) => EventSource;
// The stream's base address and a ticket to open it, or null (nobody signed in, or refused).
type TicketSource = () => Promise<{ base: string; ticket: string } | null>;

// The base and token the stream uses: the cloud with its token when the local server is ready and
// one is held, else the primary server with the session token.
export function streamBase(): { base: string; token: string } | null {
  const cloudToken = readKey('cloudToken');
  if (isLocalBackendReady() && cloudToken) return { base: cloudBase(), token: cloudToken };
  const token = readKey('token');
  return token ? { base: primaryBase(), token } : null;
}

export const fetchTicket: TicketSource = async () => {
  const where = streamBase();
  if (!where) return null;
  const res = await fetch(`${where.base}/api/notifications/ticket`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${where.token}` },
  });
  if (!res.ok) throw new Error(`ticket ${res.status}`);
  const body = (await res.json()) as { ticket?: unknown };
  return typeof body.ticket === 'string' ? { base: where.base, ticket: body.ticket } : null;
};

// One connection, at most one pending retry; every event goes to `deliver`.
export class NotificationStream {
  private source: EventSource | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private retries = 0;
  private stopped = true;
  // Each connection attempt has its number: an attempt overtaken while it waited for its ticket
  // opens nothing.
  private attempt = 0;
  private connecting = false;

  constructor(
    private readonly open: SourceFactory = (url) => new EventSource(url),
    private readonly random: () => number = Math.random,
    private readonly ticket: TicketSource = fetchTicket,
    private readonly deliver: (event: StreamEvent) => void = applyEvent,
  ) {}

  start(): void {
    this.stopped = false;
    this.retries = 0;
    void this.connect();
  }

  // The old connection is closed before the next one is asked for.
  private closeSource() {
    if (!this.source) return;
    this.source.onerror = null;
    this.source.close();
    this.source = null;
  }

  private async connect() {
    this.timer = null;
    this.closeSource();
    if (this.stopped) return;
    const attempt = ++this.attempt;
    this.connecting = true;
    let where: { base: string; ticket: string } | null = null;
    try {
      where = await this.ticket();
    } catch {
      where = null;
      if (attempt === this.attempt) {
        this.connecting = false;
        this.scheduleRetry();
      }
      return;
    }
    if (attempt !== this.attempt) return;
    this.connecting = false;
    if (this.stopped || !where) return;
    const source = this.open(
      `${where.base}/api/notifications/stream?ticket=${encodeURIComponent(where.ticket)}`,
    );
    this.source = source;
    source.onopen = () => {
      this.retries = 0;
      this.deliver({ kind: STREAM_OPENED, payload: null });
    };
    source.onmessage = (e) => this.deliver(parseEvent('message', String(e.data)));
    for (const name of EVENTS)
      source.addEventListener(name, (e) => this.deliver(parseEvent(name, String((e as MessageEvent).data))));
    source.onerror = () => {
      // While the browser reconnects by itself the connection is left alone (its ticket is spent,
      // so that attempt fails and ends here with CLOSED).
      if (this.source !== source || source.readyState === source.CONNECTING) return;
      this.closeSource();
      this.scheduleRetry();
    };
  }

  private scheduleRetry() {
    if (this.stopped || this.timer) return;
    const delay = reconnectDelay(this.retries++, this.random());
    this.timer = setTimeout(() => void this.connect(), delay);
  }

  // The window became visible: without an open connection, connect now.
  wake(): void {
    if (this.stopped || this.source || this.connecting) return;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.retries = 0;
    void this.connect();
  }

  stop(): void {
    this.stopped = true;
    this.attempt++;
    this.connecting = false;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.closeSource();
  }
}

// The part of the Web Locks API used here.
export interface LockManagerLike {
  request(name: string, options: { signal?: AbortSignal }, held: () => Promise<void>): Promise<unknown>;
}
type ChannelFactory = (name: string) => BroadcastChannel;

const LOCK_NAME = 'vesklar-notifications';
const CHANNEL_NAME = 'vesklar-notifications';

// One tab's share of the browser's stream. Without Web Locks or BroadcastChannel each tab keeps
// its own connection, as a browser of old did.
export class SharedNotifications {
  private channel: BroadcastChannel | null = null;
  private abort: AbortController | null = null;
  private release: (() => void) | null = null;
  private stream: NotificationStream | null = null;
  private running = false;

  constructor(
    private readonly makeStream: (deliver: (event: StreamEvent) => void) => NotificationStream = (deliver) =>
      new NotificationStream(undefined, undefined, undefined, deliver),
    private readonly locks: LockManagerLike | null = typeof navigator !== 'undefined' && navigator.locks
      ? (navigator.locks as unknown as LockManagerLike)
      : null,
    private readonly openChannel: ChannelFactory | null = typeof BroadcastChannel !== 'undefined'
      ? (name) => new BroadcastChannel(name)
      : null,
    private readonly apply: (event: StreamEvent) => void = applyEvent,
  ) {}

  // True while this tab holds the connection.
  get leading(): boolean {
    return this.stream !== null;
  }

  start(): void {
    if (this.running) return;
    this.running = true;
    if (!this.locks || !this.openChannel) {
      this.stream = this.makeStream(this.apply);
      this.stream.start();
      return;
    }
    const channel = this.openChannel(CHANNEL_NAME);
    this.channel = channel;
    channel.onmessage = (e: MessageEvent) => this.apply(e.data as StreamEvent);
    const abort = new AbortController();
    this.abort = abort;
    this.locks
      .request(LOCK_NAME, { signal: abort.signal }, () => {
        if (!this.running || this.abort !== abort) return Promise.resolve();
        const stream = this.makeStream((event) => {
          this.apply(event);
          channel.postMessage(event);
        });
        this.stream = stream;
        stream.start();
        return new Promise<void>((resolve) => {
          this.release = () => {
            stream.stop();
            if (this.stream === stream) this.stream = null;
            resolve();
          };
        });
      })
      .catch(() => {
        /* aborted while waiting for the lock */
      });
  }

  wake(): void {
    this.stream?.wake();
  }

  stop(): void {
    if (!this.running) return;
    this.running = false;
    this.abort?.abort();
    this.abort = null;
    if (this.release) this.release();
    else this.stream?.stop();
    this.release = null;
    this.stream = null;
    this.channel?.close();
    this.channel = null;
  }
}
