// Are the practice positions sound for their goals? Debian's Stockfish searches each one to depth 14:
// a `win` must be worth at least a pawn or a mate to the user; a `draw` must have no mate against the
// user and not be lost outright either (a queening pawn is no mate at depth 14, but no draw); a
// structure to `play` must not be decided already.
// Minutes of searching, so it runs from scripts/check-practice (which names the engine), not `make test`.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { createInterface } from 'node:readline';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { loadChessCoreForTests } from '../../core/chess/testing';
import { practicePositions, type PracticeGoal, type PracticePosition } from './catalogue';

const ENGINE = process.env.VESKLAR_PRACTICE_ENGINE;
const DEPTH = Number(process.env.VESKLAR_PRACTICE_DEPTH ?? 14);
/** Centipawns a `draw` may stand worse for the user. */
const DRAW_FLOOR = 150;
/** Centipawns a `play` position may lean either way. */
const PLAY_MARGIN = 200;

type Score = { cp: number } | { mate: number };

class Engine {
  private readonly process: ChildProcessWithoutNullStreams;
  private waiting: {
    until: (line: string) => boolean;
    lines: string[];
    done: (lines: string[]) => void;
    fail: (error: Error) => void;
  } | null = null;
  /** Why the engine cannot answer any more: a search must fail, not wait for ever. */
  private stopped: Error | null = null;

  constructor(path: string) {
    this.process = spawn(path, [], { stdio: 'pipe' });
    createInterface({ input: this.process.stdout }).on('line', (line) => {
      const waiting = this.waiting;
      if (!waiting) return;
      waiting.lines.push(line);
      if (waiting.until(line)) {
        this.waiting = null;
        waiting.done(waiting.lines);
      }
    });
    const stop = (error: Error) => {
      this.stopped ??= error;
      this.waiting?.fail(this.stopped);
      this.waiting = null;
    };
    this.process.on('error', stop);
    this.process.on('exit', (code, signal) => stop(new Error(`${path} stopped (${signal ?? code})`)));
  }

  ask(commands: string[], until: (line: string) => boolean): Promise<string[]> {
    return new Promise((done, fail) => {
      if (this.stopped) return fail(this.stopped);
      this.waiting = { until, lines: [], done, fail };
      this.process.stdin.write(commands.map((c) => c + '\n').join(''));
    });
  }

  /** The score for the side to move at the last completed depth. */
  async score(fen: string): Promise<Score> {
    const lines = await this.ask(['ucinewgame', `position fen ${fen}`, `go depth ${DEPTH}`], (line) =>
      line.startsWith('bestmove'),
    );
    let score: Score | null = null;
    for (const line of lines) {
      const match = / score (cp|mate) (-?\d+)/.exec(line);
      if (!line.startsWith('info') || !match || / (lower|upper)bound/.test(line)) continue;
      score = match[1] === 'cp' ? { cp: Number(match[2]) } : { mate: Number(match[2]) };
    }
    if (!score) throw new Error(`no score for ${fen}`);
    return score;
  }

  quit(): void {
    this.process.stdin.end('quit\n');
  }
}

/** The score seen from the side the user plays. */
function forUser(position: PracticePosition, score: Score): Score {
  if (position.fen.split(' ')[1] === position.side) return score;
  return 'cp' in score ? { cp: -score.cp } : { mate: -score.mate };
}

/** Is the position what its goal says, to the user's eyes? */
function sound(goal: PracticeGoal, score: Score): boolean {
  if ('mate' in score) return goal !== 'play' && score.mate > 0;
  if (goal === 'win') return score.cp >= 100;
  if (goal === 'draw') return score.cp > -DRAW_FLOOR;
  // A structure to play is a game still to be decided.
  return Math.abs(score.cp) <= PLAY_MARGIN;
}

const scoreText = (s: Score) => ('cp' in s ? (s.cp / 100).toFixed(2) : `#${s.mate}`);

describe.runIf(ENGINE)('practice positions searched by Stockfish', () => {
  let engine: Engine;
  beforeAll(async () => {
    await loadChessCoreForTests();
    engine = new Engine(ENGINE!);
    await engine.ask(['uci', 'setoption name Hash value 64', 'isready'], (line) => line === 'readyok');
  });
  afterAll(() => engine?.quit());

  it(
    'finds every win winning for the user, every draw holdable and every structure still open',
    async () => {
      const started = performance.now();
      const faults: string[] = [];
      const wins: number[] = [];
      for (const position of practicePositions()) {
        const score = forUser(position, await engine.score(position.fen));
        if ('cp' in score && position.goal === 'win') wins.push(score.cp);
        if (!sound(position.goal, score))
          faults.push(`${position.id} (${position.goal}) ${scoreText(score)} ${position.fen}`);
      }
      const seconds = (performance.now() - started) / 1000;
      wins.sort((a, b) => a - b);
      console.log(
        `${practicePositions().length} positions to depth ${DEPTH} in ${seconds.toFixed(1)} s; ` +
          `least winning score ${wins.length ? (wins[0]! / 100).toFixed(2) : '-'} (the others mate)`,
      );
      expect(faults).toEqual([]);
    },
    30 * 60_000,
  );
});
