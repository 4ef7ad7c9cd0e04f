// One position searched to a fixed limit, on an engine of its own from start to end.
import { relayUrl, type EngineEntry } from './catalogue';
import { ENGINE_MESSAGES } from './messages';
import { relayTransport, workerTransport, type EngineTransport, type TransportFactory } from './transport';
import { parseInfoLine, type AnalysisLine } from './uci';

export interface SingleSearchCallbacks {
  onLine(line: AnalysisLine): void;
  onEnd(best: AnalysisLine | null): void;
  onError(message: string): void;
}

/** Starts the search; the answer cancels it. `factory` is for tests (by default: worker or relay). */
export function singleSearch(
  fen: string,
  entry: EngineEntry,
  go: string,
  callbacks: SingleSearchCallbacks,
  factory?: TransportFactory | null,
): () => void {
  let finished = false;
  let best: AnalysisLine | null = null;
  let transport: EngineTransport | null = null;
  const isWorker = entry.kind === 'wasm';
  const release = () => {
    const t = transport;
    transport = null;
    t?.close();
  };
  const finish = (report: () => void) => {
    if (finished) return;
    finished = true;
    release();
    report();
  };
  let chosen = factory;
  if (chosen === undefined) {
    if (isWorker) chosen = workerTransport;
    else {
      // The same address and token rule as the analysis slots.
      const url = entry.wsParam ? relayUrl(entry.wsParam) : null;
      chosen = url ? relayTransport(url) : null;
    }
  }
  if (!chosen) {
    callbacks.onError(ENGINE_MESSAGES.searchNoSession);
    return () => {};
  }
  try {
    transport = chosen({
      open: () => transport?.send('uci'),
      line: (text) => {
        if (finished || !transport) return;
        if (text === 'uciok') {
          transport.send('setoption name MultiPV value 1');
          transport.send('ucinewgame');
          transport.send('isready');
        } else if (text === 'readyok') {
          transport.send(`position fen ${fen}`);
          transport.send(go);
        } else if (text.startsWith('info')) {
          const line = parseInfoLine(text, fen);
          if (line && line.multipv === 1) {
            best = line;
            callbacks.onLine(line);
          }
        } else if (text.startsWith('bestmove')) {
          const move = text.split(/\s+/)[1];
          finish(() => callbacks.onEnd(move === '(none)' || move === '0000' || !move ? null : best));
        }
      },
      close: (code, reason) => finish(() => callbacks.onError(reason || ENGINE_MESSAGES.searchClosed(code))),
      error: (message) => finish(() => callbacks.onError(message || ENGINE_MESSAGES.searchWorkerError)),
    });
  } catch {
    finished = true;
    callbacks.onError(
      isWorker ? ENGINE_MESSAGES.searchWorkerUnavailable : ENGINE_MESSAGES.searchCannotConnect,
    );
    return () => {};
  }
  return () => finish(() => {});
}
