// The two ways to reach an engine: the built-in engine's worker and the relay's WebSocket. Both
// carry one UCI line per message.

export interface TransportEvents {
  open(): void;
  line(text: string): void;
  /** The relay closed (code and reason); a worker never closes by itself. */
  close(code: number, reason: string): void;
  /** The worker reported an error. */
  error(message: string): void;
}
export interface EngineTransport {
  send(line: string): void;
  close(): void;
}
/** Throws when the worker or socket cannot be created. */
export type TransportFactory = (events: TransportEvents) => EngineTransport;

/** The built-in engine's loader; the hash tells it where its WebAssembly file is. */
export const BUILTIN_ENGINE_URL = '/sf/stockfish#%2Fsf%2Fstockfish.wasm';

export function workerTransport(events: TransportEvents): EngineTransport {
  const worker = new Worker(BUILTIN_ENGINE_URL);
  worker.onmessage = (event: MessageEvent) => {
    if (typeof event.data === 'string') events.line(event.data);
  };
  worker.onerror = (event: ErrorEvent) => {
    event.preventDefault();
    events.error(event.message || 'worker error');
  };
  queueMicrotask(() => events.open());
  return {
    send: (line) => worker.postMessage(line),
    close: () => {
      worker.postMessage('quit');
      worker.terminate();
    },
  };
}

export function relayTransport(url: string): TransportFactory {
  return (events) => {
    const socket = new WebSocket(url);
    let closed = false;
    socket.onopen = () => events.open();
    socket.onmessage = (event: MessageEvent) => {
      if (typeof event.data === 'string') events.line(event.data);
    };
    socket.onclose = (event: CloseEvent) => {
      if (closed) return;
      closed = true;
      events.close(event.code, event.reason);
    };
    return {
      send: (line) => {
        try {
          if (socket.readyState === WebSocket.OPEN) socket.send(line);
        } catch {
          // a socket that is going away: its close event follows
        }
      },
      close: () => {
        closed = true;
        try {
          socket.close();
        } catch {
          // already closed
        }
      },
    };
  };
}
