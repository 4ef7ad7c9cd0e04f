import type { EngineTransport, TransportEvents } from './transport';

// A fake engine for tests of the engine dialogues: records what is sent and lets the test speak for the engine.
export class FakeEngine {
  sent: string[] = [];
  opened = 0;
  events: TransportEvents | null = null;
  failNext = 0;
  factory = (events: TransportEvents): EngineTransport => {
    if (this.failNext > 0) {
      this.failNext -= 1;
      throw new Error('cannot create');
    }
    this.opened += 1;
    this.events = events;
    return { send: (line) => this.sent.push(line), close: () => this.sent.push('<closed>') };
  };
  say(...lines: string[]) {
    for (const line of lines) this.events!.line(line);
  }
  handshake() {
    this.events!.open();
    this.say('id name FakeFish 1', 'option name MultiPV type spin default 1 min 1 max 8', 'uciok', 'readyok');
  }
}
