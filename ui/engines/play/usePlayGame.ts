// One game against the built-in engine at a time: whose turn it is, the engine's requests, the clock
// and the end. The page draws its state; the session lives as long as the page and owns its one
// engine opponent.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { Chess, START_FEN } from '../../core/chess';
import type { BoardMove } from '../../board/legal';
import { EngineOpponent, MoveAbandoned } from '../host/opponent';
import type { PracticePosition } from './catalogue';
import {
  chooseColour,
  endAfterMove,
  engineLevel,
  engineMoveTime,
  flagEnd,
  gamePgn,
  other,
  resignEnd,
  runClock,
  settleMove,
  startClocks,
  timeControl,
  type Clocks,
  type ColourChoice,
  type GameEnd,
  type Side,
  type TimeControl,
} from './playRules';

export type PlayPosition = PracticePosition;

export interface PlayState {
  phase: 'setup' | 'playing' | 'over';
  /** Counts the games started on the page: a new one draws afresh. */
  game: number;
  position: PlayPosition | null;
  user: Side;
  level: number;
  control: TimeControl | null;
  startFen: string;
  fen: string;
  sans: readonly string[];
  lastMove: [string, string] | null;
  clocks: Clocks | null;
  end: GameEnd | null;
  pgn: string | null;
  engineReady: boolean;
  /** The worker could not be created or reported an error. */
  engineError: string | null;
  /** The engine failed to give a move twice in a row: the page offers to ask again. */
  moveFailed: boolean;
  /** The search behind the engine's last move, for the page's performance marks. */
  engineSearch: { depth: number; movetimeMs: number } | null;
}

export interface PlaySessionOptions {
  opponent: EngineOpponent;
  /** A monotonic clock in milliseconds. */
  now?: () => number;
  /** Runs `run` after `ms` milliseconds; answers how to cancel it. */
  later?: (ms: number, run: () => void) => () => void;
  /** A practice position's title in the interface language, for the kept game's event. */
  practiceTitle?: (position: PlayPosition) => string;
}

// A failed answer is asked once more after this pause; a second failure waits for the user.
const RETRY_AFTER_MS = 1000;

const setupState = (opponent: EngineOpponent): PlayState => ({
  phase: 'setup',
  game: 0,
  position: null,
  user: 'w',
  level: 4,
  control: null,
  startFen: START_FEN,
  fen: START_FEN,
  sans: [],
  lastMove: null,
  clocks: null,
  end: null,
  pgn: null,
  engineReady: opponent.ready,
  engineError: opponent.error,
  moveFailed: false,
  engineSearch: null,
});

export class PlaySession {
  private state: PlayState;
  private readonly listeners = new Set<() => void>();
  private readonly opponent: EngineOpponent;
  private readonly now: () => number;
  private readonly later: (ms: number, run: () => void) => () => void;
  private readonly practiceTitle: (position: PlayPosition) => string;
  private readonly unsubscribeOpponent: () => void;
  private game: Chess | null = null;
  // Each game gets a number: a request is known by game and ply, and only the current one may play.
  private gameNumber = 0;
  private asking: string | null = null;
  private failures = 0;
  private cancelRetry: (() => void) | null = null;
  private lastTick = 0;
  private previousPlies: number | null = null;

  constructor(options: PlaySessionOptions) {
    this.opponent = options.opponent;
    this.now = options.now ?? (() => performance.now());
    this.later =
      options.later ??
      ((ms, run) => {
        const timer = setTimeout(run, ms);
        return () => clearTimeout(timer);
      });
    this.practiceTitle = options.practiceTitle ?? ((p) => p.theme);
    this.state = setupState(this.opponent);
    this.unsubscribeOpponent = this.opponent.subscribe(() =>
      this.update({ engineReady: this.opponent.ready, engineError: this.opponent.error }),
    );
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  readonly getState = (): PlayState => this.state;

  private update(patch: Partial<PlayState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  startFullGame(choice: { control: string; colour: ColourChoice; level: number }): void {
    const control = timeControl(choice.control);
    this.begin({
      position: null,
      startFen: START_FEN,
      user: chooseColour(choice.colour, this.previousPlies),
      level: engineLevel(choice.level).level,
      control,
    });
  }

  startPractice(position: PlayPosition, level: number): void {
    this.begin({
      position,
      startFen: position.fen,
      user: position.side,
      level: engineLevel(level).level,
      control: null,
    });
  }

  private begin(game: {
    position: PlayPosition | null;
    startFen: string;
    user: Side;
    level: number;
    control: TimeControl | null;
  }): void {
    this.dropRequest();
    this.game?.dispose();
    this.game = new Chess(game.startFen);
    this.gameNumber += 1;
    this.lastTick = this.now();
    this.update({
      ...game,
      phase: 'playing',
      game: this.gameNumber,
      fen: this.game.fen(),
      sans: [],
      lastMove: null,
      clocks: game.control ? startClocks(game.control) : null,
      end: null,
      pgn: null,
      engineSearch: null,
    });
    this.askEngine();
  }

  /** Back to the setup screen: the engine's outstanding request is dropped. */
  backToSetup(): void {
    this.dropRequest();
    this.game?.dispose();
    this.game = null;
    this.update({ ...setupState(this.opponent), game: this.gameNumber });
  }

  resign(): void {
    if (this.state.phase === 'playing') this.finish(resignEnd(this.state.user));
  }

  /** The clock's tick: the side to move's time runs, and a fallen flag ends the game. */
  tick(): void {
    const { phase, clocks } = this.state;
    if (phase !== 'playing' || !clocks || !this.game) return;
    const now = this.now();
    const run = runClock(clocks, this.game.turn() as Side, now - this.lastTick);
    this.lastTick = now;
    if (run.flagged) {
      this.state = { ...this.state, clocks: run.clocks };
      this.finish(flagEnd(this.game.fen(), this.game.turn() as Side));
    } else this.update({ clocks: run.clocks });
  }

  /** The user's move from the board: false (the piece snaps back) when it is not taken. */
  userMove(move: BoardMove): boolean {
    const game = this.game;
    if (this.state.phase !== 'playing' || !game || game.turn() !== this.state.user) return false;
    return this.play(game, move);
  }

  /** Asks the engine again after it failed to give a move. */
  retryEngine(): void {
    if (!this.state.moveFailed) return;
    this.failures = 0;
    this.update({ moveFailed: false });
    this.askEngine();
  }

  dispose(): void {
    this.dropRequest();
    this.unsubscribeOpponent();
    this.opponent.dispose();
    this.game?.dispose();
    this.game = null;
    this.listeners.clear();
  }

  // Plays a legal move for the side to move after settling its clock; a move made after its flag
  // fell ends the game instead.
  private play(game: Chess, move: BoardMove): boolean {
    const mover = game.turn() as Side;
    const fenBefore = game.fen();
    let san: string;
    try {
      san = game.move({ from: move.from, to: move.to, promotion: move.promotion }).san;
    } catch {
      return false;
    }
    const { clocks, control } = this.state;
    let settled = clocks;
    if (clocks && control) {
      const now = this.now();
      const result = settleMove(clocks, mover, now - this.lastTick, control.incrementSec * 1000);
      this.lastTick = now;
      if (result.flagged) {
        game.undo();
        this.state = { ...this.state, clocks: result.clocks };
        this.finish(flagEnd(fenBefore, mover));
        return false;
      }
      settled = result.clocks;
    }
    const end = endAfterMove(game);
    this.state = {
      ...this.state,
      fen: game.fen(),
      sans: [...this.state.sans, san],
      lastMove: [move.from, move.to],
      clocks: settled,
    };
    if (end) this.finish(end);
    else {
      this.update({});
      this.askEngine();
    }
    return true;
  }

  private engineSide(): Side {
    return other(this.state.user);
  }

  private askEngine(): void {
    const game = this.game;
    if (this.state.phase !== 'playing' || !game || this.asking) return;
    if (game.turn() !== this.engineSide() || game.isGameOver()) return;
    const id = `${this.gameNumber}:${this.state.sans.length}`;
    const fen = game.fen();
    const level = engineLevel(this.state.level);
    const remaining = this.state.clocks ? this.state.clocks[this.engineSide()] : null;
    const movetimeMs = engineMoveTime(level.level, remaining);
    this.asking = id;
    performance.mark('vk-play-engine-asked');
    this.opponent.getMove(fen, { skill: level.skill, movetimeMs }).then(
      (uci) => {
        if (this.asking !== id) return;
        this.asking = null;
        // only a move for the current game, position and turn is played
        if (this.state.phase !== 'playing' || this.game !== game || game.fen() !== fen) return;
        const move: BoardMove = { from: uci.slice(0, 2), to: uci.slice(2, 4) };
        const promotion = uci[4];
        if (promotion === 'q' || promotion === 'r' || promotion === 'b' || promotion === 'n')
          move.promotion = promotion;
        this.failures = 0;
        this.state = { ...this.state, engineSearch: { depth: this.opponent.lastDepth, movetimeMs } };
        if (!this.play(game, move) && this.state.phase === 'playing') this.moveFailed(id);
      },
      (error: unknown) => {
        if (error instanceof MoveAbandoned || this.asking !== id) return;
        this.asking = null;
        this.moveFailed(id);
      },
    );
  }

  private moveFailed(id: string): void {
    this.failures += 1;
    if (this.failures >= 2) {
      this.update({ moveFailed: true });
      return;
    }
    this.cancelRetry = this.later(RETRY_AFTER_MS, () => {
      this.cancelRetry = null;
      if (`${this.gameNumber}:${this.state.sans.length}` === id) this.askEngine();
    });
  }

  private dropRequest(): void {
    this.asking = null;
    this.failures = 0;
    this.cancelRetry?.();
    this.cancelRetry = null;
    this.opponent.stop();
    if (this.state.moveFailed) this.state = { ...this.state, moveFailed: false };
  }

  private finish(end: GameEnd): void {
    this.dropRequest();
    const { position, startFen, sans, user, level, control } = this.state;
    const pgn = gamePgn({
      startFen,
      sans,
      user,
      level,
      end,
      control,
      event: position ? `${this.practiceTitle(position)} ${position.n}` : null,
    });
    this.previousPlies = sans.length;
    this.update({ phase: 'over', end, pgn });
  }
}

/** The page's session: made when the page mounts, disposed (with its worker) when it goes away. */
export function usePlayGame(practiceTitle: (position: PlayPosition) => string): PlaySession | null {
  const [session, setSession] = useState<PlaySession | null>(null);
  const title = useRef(practiceTitle);
  useEffect(() => {
    title.current = practiceTitle;
  });
  useEffect(() => {
    const made = new PlaySession({ opponent: new EngineOpponent(), practiceTitle: (p) => title.current(p) });
    setSession(made);
    const clock = setInterval(() => made.tick(), 100);
    return () => {
      clearInterval(clock);
      made.dispose();
    };
  }, []);
  return session;
}

const idle = () => () => {};
const noState = () => null;

/** The session's state, redrawn on every change. */
export function usePlayState(session: PlaySession | null): PlayState | null {
  return useSyncExternalStore(session?.subscribe ?? idle, session?.getState ?? noState);
}
