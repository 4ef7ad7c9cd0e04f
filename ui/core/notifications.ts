// The notifications stream: one Server-Sent Events connection while a user is signed in, which tells
// the client what to refresh. It reconnects by itself with a growing wait.
import { cloudBase, isLocalBackendReady, primaryBase } from './bases';
import { queryClient } from './queryClient';
import { queryKeys } from './queries';
import { PREFS_REFRESH_EVENT } from './prefsStore';
import { readKey } from './storage';

export function reconnectDelay(retry: number, random: number = Math.random()): number {
  return Math.min(60_000, 2000 * 2 ** retry) + random * 1000;
}

// What each event concerns, as query key prefixes of the families' reads.
export function refreshFor(kind: string, payload: unknown): (readonly unknown[])[] {
  const groupId = (payload as { groupId?: unknown } | null)?.groupId;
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
    case 'import:auto':
      return [queryKeys.repertoireTasks, queryKeys.onlineAutoImport, queryKeys.collections.list];
    default:
      return [];
  }
}

export function handleNotification(event: string, data: string): void {
  let kind = event;
  let payload: unknown = null;
  try {
    const parsed = JSON.parse(data) as { kind?: string; payload?: unknown };
    if (parsed && typeof parsed.kind === 'string') kind = parsed.kind;
    payload = parsed?.payload ?? null;
  } catch {
    /* an event without JSON data still names what changed */
  }
  for (const queryKey of refreshFor(kind, payload)) void queryClient.invalidateQueries({ queryKey });
  if (kind === 'goals:updated') window.dispatchEvent(new CustomEvent(PREFS_REFRESH_EVENT));
}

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
];

type SourceFactory = (url: string) => EventSource;

// One connection, at most one pending retry.
export class NotificationStream {
  private source: EventSource | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private retries = 0;
  private stopped = true;

  constructor(
    private readonly open: SourceFactory = (url) => new EventSource(url),
    private readonly random: () => number = Math.random,
  ) {}

  url(): string | null {
    const cloudToken = readKey('cloudToken');
    if (isLocalBackendReady() && cloudToken)
      return `${cloudBase()}/api/notifications/stream?token=${encodeURIComponent(cloudToken)}`;
    const token = readKey('token');
    return token ? `${primaryBase()}/api/notifications/stream?token=${encodeURIComponent(token)}` : null;
  }

  start(): void {
    this.stopped = false;
    this.retries = 0;
    this.connect();
  }

  private connect() {
    this.timer = null;
    const url = this.url();
    if (this.stopped || !url) return;
    const source = this.open(url);
    this.source = source;
    source.onopen = () => (this.retries = 0);
    source.onmessage = (e) => handleNotification('message', String(e.data));
    for (const name of EVENTS)
      source.addEventListener(name, (e) => handleNotification(name, String((e as MessageEvent).data)));
    source.onerror = () => {
      // While the browser reconnects by itself the connection is left alone.
      if (this.source !== source || source.readyState === source.CONNECTING) return;
      source.close();
      this.source = null;
      this.scheduleRetry();
    };
  }

  private scheduleRetry() {
    if (this.stopped || this.timer) return;
    const delay = reconnectDelay(this.retries++, this.random());
    this.timer = setTimeout(() => this.connect(), delay);
  }

  // The window became visible: without an open connection, connect now.
  wake(): void {
    if (this.stopped || this.source) return;
    if (this.timer) clearTimeout(this.timer);
    this.retries = 0;
    this.connect();
  }

  stop(): void {
    this.stopped = true;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.source?.close();
    this.source = null;
  }
}
