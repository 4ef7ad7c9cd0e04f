// The built-in engine as an opponent: one worker for the playing screen, one move at a time.
import { ENGINE_MESSAGES } from './messages';
import { workerTransport, type EngineTransport, type TransportFactory } from './transport';

/** The answer of a request that was stopped or replaced: nobody waits for it any more. */
export class MoveAbandoned extends Error {
  constructor() {
    super('abandoned');
    this.name = 'MoveAbandoned';
  }
}

interface MoveRequest {
  fen: string;
  skill: number;
  movetimeMs: number;
  resolve(move: string): void;
  reject(error: Error): void;
  sent: boolean;
}

export class EngineOpponent {
  ready = false;
  /** The depth the last answered search reached (from its `info depth` lines). */
  lastDepth = 0;
  /** Why the engine cannot play: the worker could not be created, or it reported an error. */
  error: string | null = null;
  private transport: EngineTransport | null = null;
  private request: MoveRequest | null = null;
  // `bestmove`s of searches stopped before they answered: they belong to no request.
  private owedBestmoves = 0;
  private depth = 0;
  private listeners = new Set<() => void>();

  constructor(factory: TransportFactory = workerTransport) {
    try {
      this.transport = factory({
        open: () => this.transport?.send('uci'),
        line: (text) => this.line(text),
        close: () => {},
        error: (message) => this.failed(ENGINE_MESSAGES.engineError + message),
      });
    } catch {
      // never becomes ready; move requests wait (and a screen may stop them)
      this.transport = null;
      this.error = ENGINE_MESSAGES.workerUnavailable;
    }
  }

  /** Called when `ready` or `error` change. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
  }

  private failed(message: string): void {
    this.error = message;
    const request = this.request;
    this.request = null;
    request?.reject(new Error(message));
    this.changed();
  }

  private line(text: string): void {
    if (!this.transport) return;
    if (text === 'uciok') {
      this.transport.send('setoption name MultiPV value 1');
      this.transport.send('ucinewgame');
      this.transport.send('isready');
    } else if (text === 'readyok' && !this.ready) {
      this.ready = true;
      if (this.request) this.sendRequest(this.request);
      this.changed();
    } else if (text.startsWith('info depth ') && this.request?.sent && this.owedBestmoves === 0) {
      this.depth = Number(text.split(' ')[2]) || this.depth;
    } else if (text.startsWith('bestmove')) {
      if (this.owedBestmoves > 0) {
        this.owedBestmoves -= 1;
        return;
      }
      const request = this.request;
      if (!request?.sent) return;
      this.request = null;
      this.lastDepth = this.depth;
      const move = text.split(/\s+/)[1];
      if (move && move !== '(none)') {
        request.resolve(move);
        // the worker answers again: an error it reported earlier is over
        if (this.error) {
          this.error = null;
          this.changed();
        }
      } else request.reject(new Error('no move'));
    }
  }

  private sendRequest(request: MoveRequest): void {
    request.sent = true;
    this.depth = 0;
    this.transport?.send(`setoption name Skill Level value ${request.skill}`);
    this.transport?.send(`position fen ${request.fen}`);
    this.transport?.send(`go movetime ${request.movetimeMs}`);
  }

  /**
   * The engine's move in UCI form. It waits for readiness (also for ever, when the worker could not
   * be created) rather than failing, so a playing screen never spins on retries. A request that is
   * stopped or replaced fails with `MoveAbandoned`.
   */
  getMove(fen: string, options: { skill: number; movetimeMs: number }): Promise<string> {
    this.stop();
    return new Promise((resolve, reject) => {
      const request: MoveRequest = {
        fen,
        skill: Math.min(20, Math.max(0, Math.round(options.skill))),
        movetimeMs: Math.max(50, Math.round(options.movetimeMs)),
        resolve,
        reject,
        sent: false,
      };
      this.request = request;
      if (this.ready) this.sendRequest(request);
    });
  }

  /** Forgets the outstanding request: it fails with `MoveAbandoned` and its answer is never delivered. */
  stop(): void {
    const request = this.request;
    this.request = null;
    if (request?.sent) {
      this.owedBestmoves += 1;
      this.transport?.send('stop');
    }
    request?.reject(new MoveAbandoned());
  }

  dispose(): void {
    this.stop();
    this.transport?.close();
    this.transport = null;
    this.listeners.clear();
  }
}
