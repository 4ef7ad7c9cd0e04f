import { beforeAll, describe, expect, it } from 'vitest';
import { loadChessCoreForTests } from '../../core/chess/testing';
import { AnalysisSlot, type SlotState, type SlotTimers } from './slot';
import type { EngineTransport, TransportEvents, TransportFactory } from './transport';
import { FakeEngine } from './testing';
import { runConfiguration } from './uci';

beforeAll(loadChessCoreForTests);

const START = 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1';
const AFTER_E4 = 'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1';
const AFTER_D4 = 'rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq d3 0 1';
const AFTER_C4 = 'rnbqkbnr/pppppppp/8/8/2P5/8/PP1PPPPP/RNBQKBNR b KQkq c3 0 1';
const config = runConfiguration({ kind: 'wasm', values: {}, options: [], limit: { kind: 'infinite' } }, 2);

// Timers run by hand, with the waits they were asked for.
class ManualTimers implements SlotTimers {
  waits: number[] = [];
  private queue: (() => void)[] = [];
  setTimeout(fn: () => void, ms: number) {
    this.waits.push(ms);
    this.queue.push(fn);
    return this.queue.length;
  }
  clearTimeout() {
    this.queue = [];
  }
  runNext() {
    this.queue.shift()?.();
  }
}

function slotWith(engine: { factory: TransportFactory }, transport: 'worker' | 'relay', timers?: SlotTimers) {
  const states: SlotState[] = [];
  const slot = new AnalysisSlot({
    transport,
    factory: engine.factory,
    fen: START,
    configuration: config,
    onChange: (s) => states.push(s),
    timers,
  });
  return { slot, states, last: () => states[states.length - 1]! };
}

describe('analysis slot dialogue', () => {
  it('handshakes, sends the configuration and searches the position', () => {
    const engine = new FakeEngine();
    const { slot, last } = slotWith(engine, 'worker');
    slot.switchOn();
    engine.handshake();
    expect(engine.sent).toEqual([
      'uci',
      'setoption name MultiPV value 2',
      'ucinewgame',
      'isready',
      `position fen ${START}`,
      'go infinite',
    ]);
    expect(last()).toMatchObject({ ready: true, thinking: true, engineName: 'FakeFish 1' });
    expect(last().options.map((o) => o.name)).toEqual(['MultiPV']);
    engine.say('info depth 12 multipv 2 score cp 10 pv d2d4', 'info depth 12 multipv 1 score cp 30 pv e2e4');
    expect(last().lines.map((l) => l.multipv)).toEqual([1, 2]);
    expect(last().depth).toBe(12);
  });

  it('three position changes during one search: one stop each, then one search of the last', () => {
    const engine = new FakeEngine();
    const { slot, last } = slotWith(engine, 'worker');
    slot.switchOn();
    engine.handshake();
    engine.sent = [];
    engine.say('info depth 9 score cp 20 pv e2e4 e7e5');
    expect(last().lines).toHaveLength(1);
    slot.setPosition(AFTER_E4);
    // The old position's lines are not shown against the new one while the search stops.
    expect(last()).toMatchObject({ lines: [], depth: 0, thinking: true });
    slot.setPosition(AFTER_D4);
    slot.setPosition(AFTER_C4);
    expect(engine.sent).toEqual(['stop', 'stop', 'stop']);
    engine.say('info depth 20 score cp 5 pv e2e4', 'bestmove e2e4');
    expect(engine.sent.slice(3)).toEqual([`position fen ${AFTER_C4}`, 'go infinite']);
    expect(last().lines).toEqual([]);
    expect(last().thinking).toBe(true);
  });

  it("a stopped search's bestmove never ends a newer search", () => {
    const engine = new FakeEngine();
    const { slot, last } = slotWith(engine, 'worker');
    slot.switchOn();
    engine.handshake();
    slot.switchOff();
    slot.switchOn();
    expect(last().thinking).toBe(true);
    engine.say('bestmove e2e4'); // owed to the search switched off
    expect(last().thinking).toBe(true);
    engine.say('info depth 3 score cp 1 pv g1f3');
    expect(last().lines).toHaveLength(1);
    engine.say('bestmove g1f3');
    expect(last().thinking).toBe(false);
  });

  it('a configuration change re-sends the options before the next search', () => {
    const engine = new FakeEngine();
    const { slot } = slotWith(engine, 'worker');
    slot.switchOn();
    engine.handshake();
    engine.sent = [];
    slot.setConfiguration(
      runConfiguration({ kind: 'wasm', values: {}, options: [], limit: { kind: 'depth', value: 9 } }, 3),
    );
    engine.say('bestmove e2e4');
    expect(engine.sent).toEqual([
      'stop',
      'setoption name MultiPV value 3',
      `position fen ${START}`,
      'go depth 9',
    ]);
  });

  // The options in force when the first search starts: the last MultiPV sent before `position`.
  it.each([
    ['before the engine answers', 'worker', 0],
    ['after `uciok`, before `readyok`', 'worker', 1],
    ['before the socket opens', 'relay', 0],
    ['after `uciok`, before `readyok`', 'relay', 1],
  ] as const)('a configuration changed %s (%s) is the one the first search runs with', (_, transport, at) => {
    const engine = new FakeEngine();
    const { slot } = slotWith(engine, transport);
    slot.switchOn();
    const start = [
      () => {
        engine.events!.open();
        engine.say('option name MultiPV type spin default 1 min 1 max 8', 'uciok');
      },
      () => engine.say('readyok'),
    ];
    start.slice(0, at).forEach((step) => step());
    slot.setConfiguration(
      runConfiguration({ kind: 'wasm', values: {}, options: [], limit: { kind: 'depth', value: 9 } }, 3),
    );
    start.slice(at).forEach((step) => step());
    const position = engine.sent.findIndex((l) => l.startsWith('position fen'));
    expect(position).toBeGreaterThan(0);
    const multiPv = engine.sent.slice(0, position).filter((l) => l.startsWith('setoption name MultiPV'));
    expect(multiPv.at(-1)).toBe('setoption name MultiPV value 3');
    expect(engine.sent.slice(position)).toEqual([`position fen ${START}`, 'go depth 9']);
  });

  it('a relay error line ends the search and shows its text; CUDA gets its own', () => {
    const engine = new FakeEngine();
    const { slot, last } = slotWith(engine, 'relay');
    slot.switchOn();
    engine.handshake();
    engine.say('error out of memory');
    expect(last()).toMatchObject({ error: 'Error del motor: out of memory', thinking: false });
    engine.say('error CUDA device not found');
    expect(last().error).toBe("El motor no troba la targeta gràfica del servidor. Avisa l'administrador.");
  });

  it('a worker that cannot be created shows the loading failure and is tried again on the next switch-on', () => {
    const engine = new FakeEngine();
    engine.failNext = 1;
    const { slot, last } = slotWith(engine, 'worker');
    slot.switchOn();
    expect(last().error).toBe("No s'ha pogut carregar el motor Stockfish.");
    slot.switchOff();
    slot.switchOn();
    expect(engine.opened).toBe(1);
  });
});

// The built-in engine's way with commands: `go` and `setoption` wait while a search runs, every
// other command (`stop` included) acts at once. `finish()` ends a stopped search with its bestmove.
class HoldingEngine {
  running: { fen: string; multiPv: number; stopped: boolean } | null = null;
  private held: string[] = [];
  private fen = '';
  private multiPv = 1;
  events: TransportEvents | null = null;
  factory = (events: TransportEvents): EngineTransport => {
    this.events = events;
    return { send: (line) => this.receive(line), close: () => {} };
  };
  private receive(line: string) {
    if (this.running && /^(go|setoption)\b/.test(line)) this.held.push(line);
    else this.run(line);
  }
  private run(line: string) {
    const say = (text: string) => queueMicrotask(() => this.events!.line(text));
    if (line === 'uci') say('uciok');
    else if (line === 'isready') say('readyok');
    else if (line.startsWith('setoption name MultiPV value ')) this.multiPv = Number(line.split(' ').at(-1));
    else if (line.startsWith('position fen ')) this.fen = line.slice(13);
    else if (line.startsWith('go')) this.running = { fen: this.fen, multiPv: this.multiPv, stopped: false };
    else if (line === 'stop' && this.running) this.running.stopped = true;
  }
  async finish() {
    if (!this.running?.stopped) return;
    this.running = null;
    this.events!.line('bestmove e2e4');
    while (this.held.length > 0 && !this.running) this.run(this.held.shift()!);
    await Promise.resolve();
  }
  /** Every line of the running search, as the engine would announce them. */
  announce() {
    for (let k = 1; k <= (this.running?.multiPv ?? 0); k++)
      this.events!.line(`info depth 10 multipv ${k} score cp 0 pv e2e4`);
  }
}

describe('a search switched off and on again while it stops', () => {
  const settle = () => new Promise((r) => setTimeout(r, 0));
  const lines = (n: number) =>
    runConfiguration({ kind: 'wasm', values: {}, options: [], limit: { kind: 'infinite' } }, n);

  it.each([
    ['fewer lines', (slot: AnalysisSlot) => slot.setConfiguration(lines(1))],
    ['a new position', (slot: AnalysisSlot) => slot.setPosition(AFTER_E4)],
    ['nothing more', () => {}],
  ] as const)(
    'then %s: the engine ends up searching what is shown, never left running unheard',
    async (_, change) => {
      const engine = new HoldingEngine();
      const { slot, last } = slotWith(engine, 'worker');
      slot.switchOn();
      engine.events!.open();
      await settle();
      await settle();
      expect(engine.running).toMatchObject({ fen: START, multiPv: 2 });
      slot.switchOff();
      slot.switchOn();
      change(slot);
      for (let i = 0; i < 3; i++) await engine.finish();
      await settle();
      expect(engine.running).not.toBeNull();
      expect(engine.running!.stopped).toBe(false);
      expect(last().thinking).toBe(true);
      engine.announce();
      expect(last().lines.length).toBeGreaterThan(0);
      expect(last().lines).toHaveLength(engine.running!.multiPv);
      // And it answers the next change.
      slot.setPosition(AFTER_D4);
      await engine.finish();
      await settle();
      expect(engine.running).toMatchObject({ fen: AFTER_D4, stopped: false });
    },
  );
});

describe('relay reconnection', () => {
  it('retries after 1, 2, 4, 8 and 15 seconds, then gives up', () => {
    const engine = new FakeEngine();
    const timers = new ManualTimers();
    const { slot, last } = slotWith(engine, 'relay', timers);
    slot.switchOn();
    engine.handshake();
    const shown: string[] = [];
    engine.events!.close(1006, '');
    for (let k = 1; k <= 5; k += 1) {
      timers.runNext();
      shown.push(last().error!);
      engine.events!.close(1006, '');
    }
    expect(timers.waits).toEqual([1000, 2000, 4000, 8000, 15000]);
    expect(shown).toEqual([1, 2, 3, 4, 5].map((k) => `Reconnectant amb el motor remot… (${k}/5)`));
    expect(last().error).toBe("No s'ha pogut connectar amb el motor remot.");
    expect(engine.opened).toBe(6);
  });

  it('a successful open starts the count again', () => {
    const engine = new FakeEngine();
    const timers = new ManualTimers();
    const { slot } = slotWith(engine, 'relay', timers);
    slot.switchOn();
    engine.handshake();
    engine.events!.close(1006, '');
    timers.runNext();
    engine.handshake();
    engine.events!.close(1006, '');
    expect(timers.waits).toEqual([1000, 1000]);
  });

  it.each([
    [4401, '', 'Sessió no vàlida per al motor remot.'],
    [4429, '', "El motor remot està ocupat. Torna-ho a provar d'aquí un moment."],
    [4404, '', 'Aquest motor no està disponible al servidor.'],
    [4503, '', "L'ordinador que té aquest motor no està connectat."],
    [4500, 'out of memory', 'out of memory'],
    [4500, '', 'El motor ha fallat.'],
  ])('close code %i ends the slot without retrying', (code, reason, text) => {
    const engine = new FakeEngine();
    const timers = new ManualTimers();
    const { slot, last } = slotWith(engine, 'relay', timers);
    slot.switchOn();
    engine.events!.open();
    engine.events!.close(code, reason);
    expect(last().error).toBe(text);
    expect(timers.waits).toEqual([]);
  });

  it('switching off stops the reconnection and closes quietly', () => {
    const engine = new FakeEngine();
    const timers = new ManualTimers();
    const { slot, last } = slotWith(engine, 'relay', timers);
    slot.switchOn();
    engine.handshake();
    slot.switchOff();
    expect(engine.sent.slice(-2)).toEqual(['stop', '<closed>']);
    expect(last()).toMatchObject({ ready: false, thinking: false, lines: [] });
  });

  it('without a session token the slot says so and opens nothing', () => {
    const states: SlotState[] = [];
    const slot = new AnalysisSlot({
      transport: 'relay',
      factory: null,
      fen: START,
      configuration: config,
      onChange: (s) => states.push(s),
    });
    slot.switchOn();
    expect(states[states.length - 1]!.error).toBe('Sessió caducada; torna a entrar.');
  });
});
