import { beforeAll, describe, expect, it } from 'vitest';
import { loadChessCoreForTests } from '../../core/chess/testing';
import { EngineOpponent } from '../host/opponent';
import { FakeEngine } from '../host/testing';
import { PlaySession, type PlayPosition } from './usePlayGame';

beforeAll(loadChessCoreForTests);

// King and pawn against king, White to move: the user defends with Black, so the engine starts.
const KP_DRAW: PlayPosition = {
  id: 'kp_draw-1',
  theme: 'kp_draw',
  category: 'pawns',
  goal: 'draw',
  fen: '8/4k3/8/4K3/4P3/8/8/8 w - - 0 1',
  side: 'b',
  n: 1,
  level: 2,
};

// The page's session on a fake engine, a hand-moved clock and hand-run timers.
function playing() {
  const engine = new FakeEngine();
  const opponent = new EngineOpponent(engine.factory);
  const clock = { now: 0 };
  const timers: { ms: number; run: () => void }[] = [];
  const session = new PlaySession({
    opponent,
    now: () => clock.now,
    later: (ms, run) => {
      const timer = { ms, run };
      timers.push(timer);
      return () => timers.splice(timers.indexOf(timer), 1);
    },
    practiceTitle: () => 'King and pawn vs king: draw',
  });
  engine.handshake();
  const gos = () => engine.sent.filter((line) => line.startsWith('go '));
  // the engine's answers arrive as promises: let them land
  const answer = async (...lines: string[]) => {
    engine.say(...lines);
    await new Promise((resolve) => setTimeout(resolve, 0));
  };
  return { engine, session, clock, timers, gos, answer, state: () => session.getState() };
}

describe('play session', () => {
  it('plays the engine first, refuses wrong moves and keeps the practice game', async () => {
    const { session, answer, state, gos } = playing();
    session.startPractice(KP_DRAW, 1);
    expect(gos()).toEqual(['go movetime 100']);
    expect(session.userMove({ from: 'e7', to: 'd7' })).toBe(false); // not the user's turn yet
    await answer('bestmove e5d5');
    expect(state().sans).toEqual(['Kd5']);
    expect(session.userMove({ from: 'e7', to: 'e5' })).toBe(false); // illegal
    expect(session.userMove({ from: 'e7', to: 'd7' })).toBe(true);
    expect(state().sans).toEqual(['Kd5', 'Kd7']);
    expect(gos()).toHaveLength(2);
    session.resign();
    expect(state()).toMatchObject({ phase: 'over', end: { result: '1-0', reason: 'resign' } });
    expect(state().pgn).toContain('[Event "King and pawn vs king: draw 1"]');
    expect(state().pgn).toContain('1. Kd5 Kd7 1-0');
    expect(session.userMove({ from: 'd7', to: 'e7' })).toBe(false);
  });

  it('never plays a move asked for before Try again, and the engine still moves', async () => {
    const { session, answer, state, gos } = playing();
    session.startPractice(KP_DRAW, 1);
    session.resign();
    session.startPractice(KP_DRAW, 1);
    expect(gos()).toHaveLength(2);
    // the first search's answer comes first, then the new one's
    await answer('bestmove e5d5');
    expect(state().sans).toEqual([]);
    await answer('bestmove e5f5');
    expect(state().sans).toEqual(['Kf5']);
  });

  it('asks a failing engine once more after a second, then waits for Retry', async () => {
    const { session, answer, state, gos, timers } = playing();
    session.startPractice(KP_DRAW, 3);
    await answer('bestmove (none)');
    expect(timers.map((t) => t.ms)).toEqual([1000]);
    expect(gos()).toHaveLength(1);
    timers.shift()!.run();
    expect(gos()).toHaveLength(2);
    await answer('bestmove (none)');
    expect(state().moveFailed).toBe(true);
    expect(timers).toHaveLength(0);
    expect(gos()).toHaveLength(2);
    session.retryEngine();
    expect(state().moveFailed).toBe(false);
    expect(gos()).toHaveLength(3);
    await answer('bestmove e5d5');
    expect(state().sans).toEqual(['Kd5']);
  });

  it('ends a game once when the flag falls before a move made in the same tick', () => {
    const { session, clock, state } = playing();
    session.startFullGame({ control: '1+0', colour: 'w', level: 4 });
    let ends = 0;
    session.subscribe(() => {
      if (state().phase === 'over') ends += state().end ? 1 : 0;
    });
    clock.now = 60_050;
    expect(session.userMove({ from: 'e2', to: 'e4' })).toBe(false);
    const end = state().end;
    expect(end).toEqual({ result: '0-1', reason: 'flag' });
    expect(state().clocks).toEqual({ w: 0, b: 60_000 });
    clock.now = 60_150;
    session.tick();
    expect(state().end).toBe(end);
    expect(ends).toBe(1);
    expect(state().pgn).toContain('[TimeControl "60+0"]\n\n0-1');
  });

  it('runs the clocks with increments and gives the engine a share of its time', async () => {
    const { session, clock, state, answer, gos } = playing();
    session.startFullGame({ control: '3+2', colour: 'w', level: 8 });
    clock.now = 5_000;
    session.tick();
    expect(state().clocks).toEqual({ w: 175_000, b: 180_000 });
    expect(session.userMove({ from: 'e2', to: 'e4' })).toBe(true);
    expect(state().clocks).toEqual({ w: 177_000, b: 180_000 });
    expect(gos().at(-1)).toBe('go movetime 1200');
    clock.now = 165_300;
    await answer('bestmove e7e5');
    expect(state().clocks).toEqual({ w: 177_000, b: 21_700 });
    clock.now = 166_300;
    expect(session.userMove({ from: 'g1', to: 'f3' })).toBe(true);
    // 21.7 s left: a twentieth of it
    expect(gos().at(-1)).toBe('go movetime 1085');
  });

  it('gives Black after a game of an odd number of half-moves when the colour is random', async () => {
    const { session, state, answer } = playing();
    session.startFullGame({ control: '5+0', colour: 'random', level: 1 });
    expect(state().user).toBe('w');
    session.userMove({ from: 'e2', to: 'e4' });
    await answer('bestmove e7e5');
    session.userMove({ from: 'g1', to: 'f3' });
    session.resign();
    session.startFullGame({ control: '5+0', colour: 'random', level: 1 });
    expect(state().user).toBe('b');
  });
});
