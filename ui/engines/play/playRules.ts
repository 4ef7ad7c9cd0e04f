// The rules of a game against the engine, apart from the page that draws it: levels, time controls,
// the clock, how a game ends, the practice verdict and the PGN kept at the end.
import { Chess, plyNumbers } from '../../core/chess';

export type Side = 'w' | 'b';
export type Result = '1-0' | '0-1' | '1/2-1/2';
export type EndReason =
  'checkmate' | 'stalemate' | 'insufficient' | 'repetition' | 'draw' | 'flag' | 'resign';
export interface GameEnd {
  result: Result;
  reason: EndReason;
}
export type Goal = 'win' | 'draw' | 'play';

// --- levels ---------------------------------------------------------------------------------------

export interface EngineLevel {
  level: number;
  skill: number;
  movetimeMs: number;
  elo: number;
}

export const LEVELS: readonly EngineLevel[] = [
  { level: 1, skill: 0, movetimeMs: 100, elo: 800 },
  { level: 2, skill: 2, movetimeMs: 150, elo: 1100 },
  { level: 3, skill: 4, movetimeMs: 200, elo: 1400 },
  { level: 4, skill: 7, movetimeMs: 300, elo: 1700 },
  { level: 5, skill: 10, movetimeMs: 400, elo: 1950 },
  { level: 6, skill: 13, movetimeMs: 600, elo: 2200 },
  { level: 7, skill: 16, movetimeMs: 800, elo: 2500 },
  { level: 8, skill: 20, movetimeMs: 1200, elo: 2850 },
];
export const DEFAULT_GAME_LEVEL = 4;

/** The level's settings; a number outside 1..8 takes the nearest level. */
export function engineLevel(level: number): EngineLevel {
  const i = Number.isFinite(level) ? Math.min(8, Math.max(1, Math.round(level))) : 8;
  return LEVELS[i - 1]!;
}

// Below this an engine move is hardly a search, and the worker's own overhead dominates.
const MIN_MOVETIME_MS = 50;
// A clocked engine spends at most this share of its remaining time on a move, so that a strong level
// does not lose fast games on time.
const CLOCK_SHARE = 20;

/** The move time of an engine move: the level's, or in a clocked game at most a twentieth of what is left. */
export function engineMoveTime(level: number, remainingMs: number | null): number {
  const own = engineLevel(level).movetimeMs;
  if (remainingMs === null) return own;
  return Math.max(MIN_MOVETIME_MS, Math.min(own, Math.floor(remainingMs / CLOCK_SHARE)));
}

export const PRACTICE_LEVEL_KEY = 'vkPracticeLevel';

/** The stored practice level: a whole number 1 to 8, anything else reads as 8. */
export function readPracticeLevel(raw: string | null): number {
  if (raw === null || raw.trim() === '') return 8;
  const n = Number(raw);
  return Number.isInteger(n) && n >= 1 && n <= 8 ? n : 8;
}

// --- time controls --------------------------------------------------------------------------------

export interface TimeControl {
  key: string;
  initialSec: number;
  incrementSec: number;
}

export const TIME_CONTROLS: readonly TimeControl[] = [
  { key: '1+0', initialSec: 60, incrementSec: 0 },
  { key: '3+0', initialSec: 180, incrementSec: 0 },
  { key: '3+2', initialSec: 180, incrementSec: 2 },
  { key: '5+0', initialSec: 300, incrementSec: 0 },
  { key: '5+3', initialSec: 300, incrementSec: 3 },
  { key: '10+0', initialSec: 600, incrementSec: 0 },
  { key: '15+10', initialSec: 900, incrementSec: 10 },
];
export const DEFAULT_TIME_CONTROL = '5+0';

export function timeControl(key: string): TimeControl {
  return (
    TIME_CONTROLS.find((c) => c.key === key) ?? TIME_CONTROLS.find((c) => c.key === DEFAULT_TIME_CONTROL)!
  );
}

// --- the clock ------------------------------------------------------------------------------------

export type Clocks = Record<Side, number>;

export const other = (side: Side): Side => (side === 'w' ? 'b' : 'w');

export const startClocks = (control: TimeControl): Clocks => ({
  w: control.initialSec * 1000,
  b: control.initialSec * 1000,
});

/** Runs the clock of the side to move for `elapsedMs`; it stops at 0, which is a flag. */
export function runClock(
  clocks: Clocks,
  toMove: Side,
  elapsedMs: number,
): { clocks: Clocks; flagged: boolean } {
  const left = Math.max(0, clocks[toMove] - Math.max(0, elapsedMs));
  return { clocks: { ...clocks, [toMove]: left }, flagged: left <= 0 };
}

/**
 * A move settles its mover's clock with the time since the last tick before anything else: a move
 * made after the clock ran out does not count, and only a move in time earns the increment.
 */
export function settleMove(
  clocks: Clocks,
  mover: Side,
  elapsedMs: number,
  incrementMs: number,
): { clocks: Clocks; flagged: boolean } {
  const run = runClock(clocks, mover, elapsedMs);
  if (run.flagged) return run;
  return { clocks: { ...run.clocks, [mover]: run.clocks[mover] + incrementMs }, flagged: false };
}

/** Minutes and two-digit seconds, rounded up to whole seconds and never below 0. */
export function clockText(ms: number): string {
  const seconds = Math.max(0, Math.ceil(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

export function clockTone(ms: number): 'normal' | 'warning' | 'danger' {
  if (ms <= 0) return 'danger';
  return ms < 20_000 ? 'warning' : 'normal';
}

// --- how a game ends ------------------------------------------------------------------------------

const winFor = (side: Side): Result => (side === 'w' ? '1-0' : '0-1');

/** The end after a move, checked in the fixed order; null while the game goes on. */
export function endAfterMove(game: Chess): GameEnd | null {
  const mover = other(game.turn() as Side);
  if (game.isCheckmate()) return { result: winFor(mover), reason: 'checkmate' };
  if (game.isStalemate()) return { result: '1/2-1/2', reason: 'stalemate' };
  if (game.isInsufficientMaterial()) return { result: '1/2-1/2', reason: 'insufficient' };
  if (game.isThreefoldRepetition()) return { result: '1/2-1/2', reason: 'repetition' };
  if (game.isDraw()) return { result: '1/2-1/2', reason: 'draw' };
  return null;
}

/**
 * Whether a side has the material to mate at all. A bare king never can, nor a lone minor piece (or
 * bishops all on one colour) against a bare king; anything else can, with help from the other side.
 */
export function canMate(fen: string, side: Side): boolean {
  const placement = fen.trim().split(/\s+/)[0] ?? '';
  const own: string[] = [];
  const theirs: string[] = [];
  const bishopColours = new Set<number>();
  let rank = 7;
  let file = 0;
  for (const ch of placement) {
    if (ch === '/') {
      rank -= 1;
      file = 0;
    } else if (/\d/.test(ch)) file += Number(ch);
    else {
      const white = ch === ch.toUpperCase();
      const piece = ch.toLowerCase();
      if (piece !== 'k') {
        ((white ? 'w' : 'b') === side ? own : theirs).push(piece);
        if (piece === 'b' && (white ? 'w' : 'b') === side) bishopColours.add((rank + file) % 2);
      }
      file += 1;
    }
  }
  if (own.length === 0) return false;
  if (theirs.length > 0) return true;
  const onlyMinor = own.length === 1 && (own[0] === 'n' || own[0] === 'b');
  const sameColourBishops = own.every((p) => p === 'b') && bishopColours.size === 1;
  return !(onlyMinor || sameColourBishops);
}

/** A fallen flag loses, unless the other side could never mate: then it is a draw, still by flag. */
export function flagEnd(fen: string, flagged: Side): GameEnd {
  return { result: canMate(fen, other(flagged)) ? winFor(other(flagged)) : '1/2-1/2', reason: 'flag' };
}

export const resignEnd = (user: Side): GameEnd => ({ result: winFor(other(user)), reason: 'resign' });

export type Outcome = 'won' | 'drawn' | 'lost';
export function outcomeFor(result: Result, side: Side): Outcome {
  if (result === '1/2-1/2') return 'drawn';
  return result === winFor(side) ? 'won' : 'lost';
}

/** The practice verdict: null for goal `play`; a won draw-goal counts as held. */
export function practiceVerdict(goal: Goal, result: Result, user: Side): 'won' | 'held' | 'missed' | null {
  const outcome = outcomeFor(result, user);
  if (goal === 'win') return outcome === 'won' ? 'won' : 'missed';
  if (goal === 'draw') return outcome === 'lost' ? 'missed' : 'held';
  return null;
}

export const RESULT_TEXT: Record<Result, string> = { '1-0': '1–0', '0-1': '0–1', '1/2-1/2': '½–½' };

// --- choosing colours -----------------------------------------------------------------------------

export type ColourChoice = 'w' | 'random' | 'b';

/** Random alternates by the last game's length: even (or no game yet) gives White. */
export function chooseColour(choice: ColourChoice, previousPlies: number | null): Side {
  if (choice !== 'random') return choice;
  return (previousPlies ?? 0) % 2 === 0 ? 'w' : 'b';
}

// --- the kept game --------------------------------------------------------------------------------

export const USER_NAME = 'Jo';
export const engineName = (level: number) => `Stockfish (nivell ${engineLevel(level).level})`;
export const FULL_GAME_EVENT = 'Blitz vs Stockfish';

export interface FinishedGame {
  startFen: string;
  sans: readonly string[];
  user: Side;
  level: number;
  end: GameEnd;
  /** The time control of a full game; null for a practice position. */
  control: TimeControl | null;
  /** A practice position's event: its title in the interface language and its number. */
  event: string | null;
}

/** The PGN of a finished game: the core's export with this page's tags. */
export function gamePgn(game: FinishedGame): string {
  const chess = new Chess(game.startFen);
  try {
    for (const san of game.sans) chess.move(san);
    chess.header({
      Event: game.event ?? FULL_GAME_EVENT,
      Site: 'vesklar',
      White: game.user === 'w' ? USER_NAME : engineName(game.level),
      Black: game.user === 'b' ? USER_NAME : engineName(game.level),
      Result: game.end.result,
      TimeControl: game.control ? `${game.control.initialSec}+${game.control.incrementSec}` : null,
    });
    return chess.pgn();
  } finally {
    chess.dispose();
  }
}

/** Moves numbered from the start position: "N." before White's, "N…" before a first Black move. */
export function numberedMoves(
  startFen: string,
  sans: readonly string[],
): { label: string | null; san: string }[] {
  const plies = plyNumbers(startFen, sans.length);
  return sans.map((san, i) => {
    const ply = plies[i]!;
    const label = ply.white ? `${ply.number}.` : i === 0 ? `${ply.number}…` : null;
    return { label, san };
  });
}

// --- the page's address ---------------------------------------------------------------------------

export interface PositionLike {
  id: string;
  theme: string;
}
export const FULL_GAME_THEME = 'full_game';

/** What a `pos` parameter asks for on the setup screen. */
export function posRequest<P extends PositionLike>(
  pos: string | null,
  find: (id: string) => P | undefined,
): { kind: 'none' } | { kind: 'fullGame' } | { kind: 'position'; position: P } {
  const position = pos ? find(pos) : undefined;
  if (!position) return { kind: 'none' };
  return position.theme === FULL_GAME_THEME ? { kind: 'fullGame' } : { kind: 'position', position };
}
