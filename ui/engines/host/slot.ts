// One analysis slot: continuous analysis of the position shown, through the built-in engine's
// worker or the relay. Position changes during a search send `stop` and wait for its `bestmove`;
// only the latest pending position is searched next.
import {
  closeMessage,
  ENGINE_MESSAGES,
  errorLineMessage,
  MAX_RECONNECTIONS,
  reconnectDelay,
} from './messages';
import type { EngineTransport, TransportFactory } from './transport';
import {
  parseInfoLine,
  parseOptionLine,
  type AnalysisLine,
  type EngineOption,
  type RunConfiguration,
} from './uci';

export interface SlotState {
  ready: boolean;
  thinking: boolean;
  engineName: string | null;
  depth: number;
  lines: AnalysisLine[];
  error: string | null;
  options: EngineOption[];
}

/** A slot before its engine has answered; states are replaced, never changed in place. */
export const IDLE_SLOT_STATE: SlotState = {
  ready: false,
  thinking: false,
  engineName: null,
  depth: 0,
  lines: [],
  error: null,
  options: [],
};

export interface SlotTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface SlotSetup {
  transport: 'worker' | 'relay';
  /** Throws when the worker or socket cannot be created; null for a relay without a session token. */
  factory: TransportFactory | null;
  fen: string;
  configuration: RunConfiguration;
  onChange(state: SlotState): void;
  /** Called with every non-empty option list the engine announced (the built-in cache). */
  onOptions?(options: EngineOption[]): void;
  timers?: SlotTimers;
}

export class AnalysisSlot {
  private readonly setup: SlotSetup;
  private readonly timers: SlotTimers;
  private transport: EngineTransport | null = null;
  private on = false;
  private disposed = false;
  private fen: string;
  private configuration: RunConfiguration;
  // The engine has a search that has not yet answered `bestmove` (also one being stopped). No `go`
  // is sent while it has: the built-in engine would hold that `go` back but act on a `stop` at once,
  // so a `stop` meant for the held search would end the old one and the held one would run forever.
  private searching = false;
  private pendingFen: string | null = null;
  private optionsOutdated = false;
  private reconnections = 0;
  private reconnectTimer: unknown = null;
  private state: SlotState = IDLE_SLOT_STATE;
  private lineMap = new Map<number, AnalysisLine>();

  constructor(setup: SlotSetup) {
    this.setup = setup;
    this.timers = setup.timers ?? {
      setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
      clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
    };
    this.fen = setup.fen;
    this.configuration = setup.configuration;
  }

  get snapshot(): SlotState {
    return this.state;
  }

  private update(patch: Partial<SlotState>): void {
    this.state = { ...this.state, ...patch };
    this.setup.onChange(this.state);
  }

  private send(line: string): void {
    this.transport?.send(line);
  }

  switchOn(): void {
    if (this.disposed || this.on) return;
    this.on = true;
    if (this.setup.transport === 'worker') {
      this.update({ error: null });
      if (this.transport) {
        if (!this.state.ready) return;
        // A search switched off a moment ago still owes its `bestmove`: analyse after it.
        if (this.searching) {
          this.pendingFen = this.fen;
          this.update({ thinking: true });
        } else this.analyse(this.fen);
        return;
      }
      this.open();
    } else {
      this.reconnections = 0;
      this.update({ error: null, options: [], engineName: null });
      if (!this.setup.factory) {
        this.update({ error: ENGINE_MESSAGES.noSession });
        return;
      }
      this.open();
    }
  }

  private open(): void {
    const factory = this.setup.factory;
    if (!factory) return;
    const isWorker = this.setup.transport === 'worker';
    let transport: EngineTransport | null = null;
    const current = () => transport !== null && transport === this.transport;
    this.lineMap.clear();
    try {
      transport = factory({
        open: () => {
          if (!current()) return;
          if (!isWorker) {
            this.reconnections = 0;
            this.update({ error: null });
          }
          this.send('uci');
        },
        line: (text) => {
          if (current()) this.engineLine(text);
        },
        close: (code, reason) => {
          if (current()) this.closed(code, reason);
        },
        error: (message) => {
          if (current()) this.update({ error: ENGINE_MESSAGES.engineError + message, thinking: false });
        },
      });
      this.transport = transport;
    } catch {
      this.transport = null;
      if (isWorker) this.update({ error: ENGINE_MESSAGES.workerUnavailable });
      else if (this.reconnections === 0) this.update({ error: ENGINE_MESSAGES.cannotConnect });
      else this.closed(1006, '');
    }
  }

  private closed(code: number, reason: string): void {
    this.transport = null;
    this.searching = false;
    this.pendingFen = null;
    this.update({ ready: false, thinking: false });
    if (!this.on || this.disposed) return;
    const final = closeMessage(code, reason);
    if (final !== null) {
      this.update({ error: final });
      return;
    }
    if (this.reconnections >= MAX_RECONNECTIONS) {
      this.update({ error: ENGINE_MESSAGES.cannotConnect });
      return;
    }
    this.reconnectTimer = this.timers.setTimeout(() => {
      this.reconnectTimer = null;
      if (!this.on || this.disposed) return;
      this.reconnections += 1;
      this.update({ error: ENGINE_MESSAGES.reconnecting(this.reconnections) });
      this.open();
    }, reconnectDelay(this.reconnections));
  }

  private engineLine(line: string): void {
    if (line.startsWith('id name ')) {
      this.update({ engineName: line.slice(8).trim() });
      return;
    }
    if (line.startsWith('option ')) {
      const option = parseOptionLine(line);
      if (option && !this.state.options.some((o) => o.name === option.name)) {
        const options = [...this.state.options, option];
        this.update({ options });
      }
      return;
    }
    if (line === 'uciok') {
      if (this.state.options.length > 0) this.setup.onOptions?.(this.state.options);
      for (const command of this.configuration.options) this.send(command);
      this.optionsOutdated = false;
      this.send('ucinewgame');
      this.send('isready');
      return;
    }
    if (line === 'readyok') {
      if (this.state.ready) return;
      this.update({ ready: true });
      if (this.on && !this.searching) this.analyse(this.pendingFen ?? this.fen);
      return;
    }
    if (this.setup.transport === 'relay' && line.startsWith('error')) {
      this.searching = false;
      this.pendingFen = null;
      this.update({ error: errorLineMessage(line), thinking: false });
      return;
    }
    if (line.startsWith('info')) {
      // Lines of a search being stopped describe a position no longer shown.
      if (!this.on || !this.searching || this.pendingFen !== null) return;
      const parsed = parseInfoLine(line, this.fen);
      if (!parsed) return;
      this.lineMap.set(parsed.multipv, parsed);
      const lines = [...this.lineMap.values()].sort((a, b) => a.multipv - b.multipv);
      this.update({ lines, depth: parsed.depth });
      return;
    }
    if (line.startsWith('bestmove')) {
      if (!this.searching) return;
      this.searching = false;
      const next = this.pendingFen;
      this.pendingFen = null;
      if (next !== null && this.on) this.analyse(next);
      else this.update({ thinking: false });
    }
  }

  private analyse(fen: string): void {
    this.fen = fen;
    this.lineMap.clear();
    this.searching = true;
    this.update({ lines: [], depth: 0, thinking: true });
    if (this.optionsOutdated) {
      for (const command of this.configuration.options) this.send(command);
      this.optionsOutdated = false;
    }
    this.send(`position fen ${fen}`);
    this.send(this.configuration.go);
  }

  setPosition(fen: string): void {
    if (fen === this.fen && this.pendingFen === null) return;
    if (!this.on || !this.state.ready || this.disposed) {
      this.fen = fen;
      return;
    }
    this.restartWith(fen);
  }

  private restartWith(fen: string): void {
    if (this.searching) {
      this.pendingFen = fen;
      // The stopped search's lines describe the old position: they go now, not at its bestmove.
      if (fen !== this.fen && this.state.lines.length > 0) {
        this.lineMap.clear();
        this.update({ lines: [], depth: 0 });
      }
      this.send('stop');
    } else {
      this.analyse(fen);
    }
  }

  setConfiguration(configuration: RunConfiguration): void {
    if (configuration.identity === this.configuration.identity) return;
    this.configuration = configuration;
    // Between `uciok` and `readyok` the engine already has the old options: the first search sends
    // the new ones. Before `uciok` this costs nothing, since `uciok` sends them and clears the mark.
    this.optionsOutdated = true;
    if (this.on && this.state.ready && !this.disposed) this.restartWith(this.pendingFen ?? this.fen);
  }

  switchOff(): void {
    if (!this.on) return;
    this.on = false;
    if (this.setup.transport === 'worker') {
      // The search stays `searching` until its `bestmove`, which nobody waits for any more.
      if (this.searching) this.send('stop');
    } else {
      if (this.reconnectTimer !== null) this.timers.clearTimeout(this.reconnectTimer);
      this.reconnectTimer = null;
      const transport = this.transport;
      this.transport = null;
      try {
        transport?.send('stop');
        transport?.close();
      } catch {
        // the socket is gone either way
      }
      this.update({ ready: false });
      this.searching = false;
    }
    this.pendingFen = null;
    this.lineMap.clear();
    this.update({ thinking: false, lines: [], depth: 0 });
  }

  dispose(): void {
    if (this.disposed) return;
    if (this.setup.transport === 'worker') {
      this.on = false;
      this.disposed = true;
      this.transport?.close();
      this.transport = null;
    } else {
      this.switchOff();
      this.disposed = true;
    }
  }
}
