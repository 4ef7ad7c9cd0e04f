import { describe, expect, it } from 'vitest';
import { ENGINE_MESSAGES } from './messages';
import { EngineOpponent, MoveAbandoned } from './opponent';
import { FakeEngine } from './testing';

const FEN = '4k3/8/8/8/8/8/4P3/4K3 w - - 0 1';

function readyOpponent() {
  const engine = new FakeEngine();
  const opponent = new EngineOpponent(engine.factory);
  let changes = 0;
  opponent.subscribe(() => (changes += 1));
  engine.handshake();
  return { engine, opponent, changes: () => changes };
}

const settled = <T>(promise: Promise<T>): Promise<{ value?: T; error?: unknown }> =>
  promise.then(
    (value) => ({ value }),
    (error: unknown) => ({ error }),
  );

describe('engine opponent', () => {
  it('announces readiness once and sends the clamped request', async () => {
    const { engine, opponent, changes } = readyOpponent();
    expect(opponent.ready).toBe(true);
    expect(changes()).toBe(1);
    const move = opponent.getMove(FEN, { skill: 25, movetimeMs: 20 });
    expect(engine.sent.slice(-3)).toEqual([
      'setoption name Skill Level value 20',
      `position fen ${FEN}`,
      'go movetime 50',
    ]);
    engine.say(
      'info depth 3 score cp 80 pv e2e4',
      'info depth 4 seldepth 6 pv e2e4',
      'bestmove e2e4 ponder e8e7',
    );
    await expect(move).resolves.toBe('e2e4');
    expect(opponent.lastDepth).toBe(4);
  });

  it('waits for readiness before sending a request', async () => {
    const engine = new FakeEngine();
    const opponent = new EngineOpponent(engine.factory);
    const move = opponent.getMove(FEN, { skill: 0, movetimeMs: 100 });
    engine.events!.open();
    engine.say('uciok');
    expect(engine.sent).not.toContain('go movetime 100');
    engine.say('readyok', 'bestmove e1d1');
    await expect(move).resolves.toBe('e1d1');
  });

  it('settles a stopped request as abandoned and keeps its late answer from the next one', async () => {
    const { engine, opponent } = readyOpponent();
    const first = settled(opponent.getMove(FEN, { skill: 0, movetimeMs: 100 }));
    opponent.stop();
    expect((await first).error).toBeInstanceOf(MoveAbandoned);
    expect(engine.sent.at(-1)).toBe('stop');
    const second = opponent.getMove(FEN, { skill: 0, movetimeMs: 100 });
    engine.say('bestmove e2e4', 'bestmove e1f2');
    await expect(second).resolves.toBe('e1f2');
  });

  it('settles a replaced request as abandoned', async () => {
    const { engine, opponent } = readyOpponent();
    const first = settled(opponent.getMove(FEN, { skill: 0, movetimeMs: 100 }));
    const second = opponent.getMove(FEN, { skill: 5, movetimeMs: 100 });
    expect((await first).error).toBeInstanceOf(MoveAbandoned);
    engine.say('bestmove e2e3', 'bestmove e2e4');
    await expect(second).resolves.toBe('e2e4');
  });

  it('fails a request without a move and one the worker reports an error for', async () => {
    const { engine, opponent, changes } = readyOpponent();
    const none = settled(opponent.getMove('4k3/8/8/8/8/8/8/4K3 w - - 0 1', { skill: 0, movetimeMs: 100 }));
    engine.say('bestmove (none)');
    expect((await none).error).toMatchObject({ message: 'no move' });
    const crashed = settled(opponent.getMove(FEN, { skill: 0, movetimeMs: 100 }));
    engine.events!.error('RuntimeError: unreachable');
    expect((await crashed).error).toMatchObject({ message: 'Error del motor: RuntimeError: unreachable' });
    expect(opponent.error).toBe('Error del motor: RuntimeError: unreachable');
    expect(changes()).toBe(2);
    const again = opponent.getMove(FEN, { skill: 0, movetimeMs: 100 });
    engine.say('bestmove e2e4');
    await expect(again).resolves.toBe('e2e4');
    expect(opponent.error).toBeNull();
    expect(changes()).toBe(3);
  });

  it('says why when the worker cannot be created, and its requests wait', async () => {
    const engine = new FakeEngine();
    engine.failNext = 1;
    const opponent = new EngineOpponent(engine.factory);
    expect(opponent.ready).toBe(false);
    expect(opponent.error).toBe(ENGINE_MESSAGES.workerUnavailable);
    const waiting = settled(opponent.getMove(FEN, { skill: 0, movetimeMs: 100 }));
    opponent.stop();
    expect((await waiting).error).toBeInstanceOf(MoveAbandoned);
  });
});
