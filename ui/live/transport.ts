// How a live game's states reach the page: its event stream, or polling when the stream stays silent
// or fails.

export const STREAM_SILENCE_MS = 12_000;
export const POLL_MS = 5_000;

/** What the board endpoint and the stream's `board` event carry. */
export interface BoardState {
  game: Record<string, unknown> | null;
  serverNow?: number;
}

/** The part of EventSource this uses. */
export interface StreamLike {
  addEventListener(type: string, listener: (e: MessageEvent) => void): void;
  close(): void;
}

export interface FollowHandlers {
  onBoard(state: BoardState): void;
  onGone(): void;
  /** true while the last poll failed; false again on the next success. */
  onPollError(failed: boolean): void;
  /** The transport in use, for tests and the page's status line. */
  onMode?(mode: 'stream' | 'poll'): void;
}

export interface FollowSources {
  openStream(): StreamLike;
  poll(): Promise<BoardState | null>;
}

/** Follows one live board until the returned function is called. */
export function followLiveBoard(sources: FollowSources, handlers: FollowHandlers): () => void {
  let stopped = false;
  let heard = false;
  let stream: StreamLike | null = null;
  let pollTimer: ReturnType<typeof setInterval> | null = null;

  const pollOnce = async () => {
    try {
      const state = await sources.poll();
      if (stopped) return;
      handlers.onPollError(false);
      if (state?.game) handlers.onBoard(state);
      else handlers.onGone();
    } catch {
      if (!stopped) handlers.onPollError(true);
    }
  };

  const fallBack = () => {
    if (stopped || pollTimer) return;
    clearTimeout(silence);
    stream?.close();
    stream = null;
    handlers.onMode?.('poll');
    void pollOnce();
    pollTimer = setInterval(() => void pollOnce(), POLL_MS);
  };

  const silence = setTimeout(() => {
    if (!heard) fallBack();
  }, STREAM_SILENCE_MS);

  try {
    stream = sources.openStream();
    handlers.onMode?.('stream');
    stream.addEventListener('board', (e) => {
      if (stopped || pollTimer) return;
      let state: BoardState;
      try {
        state = JSON.parse(String(e.data)) as BoardState;
      } catch {
        return; // a frame that cannot be read changes nothing
      }
      if (!state || typeof state !== 'object') return;
      heard = true;
      if (state?.game) handlers.onBoard(state);
      else handlers.onGone();
    });
    stream.addEventListener('gone', () => {
      if (stopped || pollTimer) return;
      heard = true;
      handlers.onGone();
    });
    stream.addEventListener('error', fallBack);
  } catch {
    fallBack();
  }

  return () => {
    stopped = true;
    clearTimeout(silence);
    if (pollTimer) clearInterval(pollTimer);
    stream?.close();
  };
}
