// How a class reaches its page: the event stream, reconnected after 2, 4, 8, 15, 15… seconds (2 again
// once a connection opened), or GET every 3 s where there are no event streams. An error re-reads the
// class: a 404 then means it ended.
import { nextRetry } from './classRules';

export const POLL_MS = 3000;

export interface StreamLike {
  addEventListener(type: string, listener: (e: MessageEvent) => void): void;
  close(): void;
  readyState?: number;
}

export interface ClassSources {
  /** null where the platform has no event streams. */
  openStream(): StreamLike | null;
  /** The class view; null when the class does not exist (404). */
  read(): Promise<unknown>;
}

export interface ClassHandlers {
  onView(view: unknown): void;
  onChatHistory(list: unknown): void;
  onChat(message: unknown): void;
  onQuiz(quiz: unknown): void;
  onStatus(status: 'live' | 'reconnecting' | 'ended'): void;
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

const realTimers: Timers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
};

const parse = (e: MessageEvent): unknown => {
  try {
    return JSON.parse(String(e.data));
  } catch {
    return undefined;
  }
};

/** Follows one class until the returned function is called. */
export function followClass(
  sources: ClassSources,
  handlers: ClassHandlers,
  timers: Timers = realTimers,
): () => void {
  let stopped = false;
  let stream: StreamLike | null = null;
  let retryDelay: number | null = null;
  let retryTimer: unknown = null;
  let pollTimer: unknown = null;

  const end = () => {
    stopped = true;
    stream?.close();
    stream = null;
    if (pollTimer !== null) timers.clearInterval(pollTimer);
    handlers.onStatus('ended');
  };

  const reread = async () => {
    try {
      const view = await sources.read();
      if (stopped) return;
      if (view === null) end();
      else handlers.onView(view);
    } catch {
      // still reconnecting: the next attempt reads again
    }
  };

  const connect = () => {
    if (stopped) return;
    const s = sources.openStream();
    if (!s) {
      void reread();
      pollTimer = timers.setInterval(() => void reread(), POLL_MS);
      return;
    }
    stream = s;
    s.addEventListener('open', () => {
      retryDelay = null;
      handlers.onStatus('live');
    });
    const on = (type: string, take: (data: unknown) => void) =>
      s.addEventListener(type, (e) => {
        if (stopped) return;
        const data = parse(e);
        if (data !== undefined) take(data);
      });
    on('state', (v) => {
      handlers.onView(v);
      handlers.onStatus('live');
    });
    on('chat-history', handlers.onChatHistory);
    on('chat', handlers.onChat);
    on('quiz', handlers.onQuiz);
    s.addEventListener('closed', () => {
      if (!stopped) end();
    });
    s.addEventListener('error', () => {
      if (stopped) return;
      s.close();
      stream = null;
      handlers.onStatus('reconnecting');
      void reread();
      retryDelay = nextRetry(retryDelay);
      retryTimer = timers.setTimeout(connect, retryDelay);
    });
  };

  void reread().then(connect);
  return () => {
    stopped = true;
    stream?.close();
    if (retryTimer !== null) timers.clearTimeout(retryTimer);
    if (pollTimer !== null) timers.clearInterval(pollTimer);
  };
}
