import { beforeAll, describe, expect, it } from 'vitest';
import { Chess, START_FEN } from '../../core/chess';
import { loadChessCoreForTests } from '../../core/chess/testing';
import {
  canMate,
  chooseColour,
  clockText,
  clockTone,
  endAfterMove,
  engineLevel,
  engineMoveTime,
  flagEnd,
  gamePgn,
  numberedMoves,
  posRequest,
  practiceVerdict,
  readPracticeLevel,
  resignEnd,
  runClock,
  settleMove,
  startClocks,
  timeControl,
  type Clocks,
  type Goal,
  type Result,
  type Side,
} from './playRules';

beforeAll(loadChessCoreForTests);

describe('engine levels', () => {
  it.each([
    [1, 0, 100],
    [2, 2, 150],
    [3, 4, 200],
    [4, 7, 300],
    [5, 10, 400],
    [6, 13, 600],
    [7, 16, 800],
    [8, 20, 1200],
    [0, 0, 100],
    [12, 20, 1200],
    [Number.NaN, 20, 1200],
  ])('level %s sends skill %s and %s ms', (level, skill, movetimeMs) => {
    expect(engineLevel(level)).toMatchObject({ skill, movetimeMs });
  });

  it.each([
    [8, null, 1200],
    [8, 60_000, 1200],
    [8, 20_000, 1000],
    [4, 3_000, 150],
    [1, 400, 50],
    [8, 0, 50],
  ])('level %s with %s ms left thinks %s ms', (level, remaining, ms) => {
    expect(engineMoveTime(level, remaining)).toBe(ms);
  });

  it.each([
    [null, 8],
    ['', 8],
    ['1', 1],
    ['5', 5],
    ['8', 8],
    ['0', 8],
    ['9', 8],
    ['2.5', 8],
    ['abc', 8],
    ['-3', 8],
  ])('a stored practice level %j reads %s', (raw, level) => {
    expect(readPracticeLevel(raw)).toBe(level);
  });
});

describe('time controls and the clock', () => {
  it.each([
    ['1+0', 60, 0],
    ['3+0', 180, 0],
    ['3+2', 180, 2],
    ['5+0', 300, 0],
    ['5+3', 300, 3],
    ['10+0', 600, 0],
    ['15+10', 900, 10],
    ['7+7', 300, 0],
    ['', 300, 0],
  ])('%j starts at %s s with %s s a move', (key, initialSec, incrementSec) => {
    expect(timeControl(key)).toMatchObject({ initialSec, incrementSec });
  });

  it.each([
    [300_000, '5:00', 'normal'],
    [299_001, '5:00', 'normal'],
    [298_999, '4:59', 'normal'],
    [20_000, '0:20', 'normal'],
    [19_999, '0:20', 'warning'],
    [9_100, '0:10', 'warning'],
    [1, '0:01', 'warning'],
    [0, '0:00', 'danger'],
    [-500, '0:00', 'danger'],
    [600_000, '10:00', 'normal'],
  ])('%s ms reads %s (%s)', (ms, text, tone) => {
    expect(clockText(ms)).toBe(text);
    expect(clockTone(ms)).toBe(tone);
  });

  it('runs only the side to move and stops at zero', () => {
    const clocks: Clocks = { w: 1000, b: 5000 };
    expect(runClock(clocks, 'w', 400)).toEqual({ clocks: { w: 600, b: 5000 }, flagged: false });
    expect(runClock(clocks, 'b', 5000)).toEqual({ clocks: { w: 1000, b: 0 }, flagged: true });
    expect(runClock(clocks, 'w', 1500)).toEqual({ clocks: { w: 0, b: 5000 }, flagged: true });
  });

  it('settles the mover at the move, then flags, then adds the increment (3+2)', () => {
    const control = timeControl('3+2');
    const inc = control.incrementSec * 1000;
    // White thinks 5 s, Black (the engine) 0.3 s, then White again 10 s: every move in time gains 2 s.
    let clocks = startClocks(control);
    const steps: [Side, number, number, number][] = [
      ['w', 5_000, 177_000, 180_000],
      ['b', 300, 177_000, 181_700],
      ['w', 10_000, 169_000, 181_700],
    ];
    for (const [mover, elapsed, w, b] of steps) {
      const settled = settleMove(clocks, mover, elapsed, inc);
      expect(settled.flagged).toBe(false);
      clocks = settled.clocks;
      expect(clocks).toEqual({ w, b });
    }
    // a move made after the clock ran out between two ticks loses, and earns nothing
    expect(settleMove({ w: 80, b: 1000 }, 'w', 100, inc)).toEqual({
      clocks: { w: 0, b: 1000 },
      flagged: true,
    });
  });
});

describe('how a game ends', () => {
  const after = (fen: string, ...sans: string[]) => {
    const game = new Chess(fen);
    for (const san of sans) game.move(san);
    const end = endAfterMove(game);
    game.dispose();
    return end;
  };

  it.each([
    ['fool’s mate', START_FEN, ['f3', 'e5', 'g4', 'Qh4#'], { result: '0-1', reason: 'checkmate' }],
    [
      'back-rank mate by White',
      '6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1',
      ['Ra8#'],
      { result: '1-0', reason: 'checkmate' },
    ],
    ['stalemate', '7k/8/5Q2/8/8/8/8/6K1 w - - 0 1', ['Qf7'], { result: '1/2-1/2', reason: 'stalemate' }],
    [
      'bare kings',
      '8/8/8/3k4/8/8/3r4/3K4 w - - 0 1',
      ['Kxd2'],
      { result: '1/2-1/2', reason: 'insufficient' },
    ],
    [
      'threefold repetition',
      START_FEN,
      ['Nf3', 'Nf6', 'Ng1', 'Ng8', 'Nf3', 'Nf6', 'Ng1', 'Ng8'],
      { result: '1/2-1/2', reason: 'repetition' },
    ],
    ['fifty moves', '4k3/8/8/8/8/8/4P3/R3K3 w - - 99 80', ['Ra2'], { result: '1/2-1/2', reason: 'draw' }],
    ['a plain move', START_FEN, ['e4'], null],
  ])('%s', (_name, fen, sans, end) => {
    expect(after(fen, ...sans)).toEqual(end);
  });

  it('is checkmate before anything else when a mate is also the fiftieth move', () => {
    expect(after('6k1/5ppp/8/8/8/8/8/R5K1 w - - 99 80', 'Ra8#')).toEqual({
      result: '1-0',
      reason: 'checkmate',
    });
  });

  it.each([
    ['White flags against a rook', '4k3/8/8/8/8/8/8/r3K3 w - - 0 1', 'w', '0-1'],
    ['Black flags against a pawn', '4k3/8/8/8/8/8/4P3/4K3 b - - 0 1', 'b', '1-0'],
    ['White flags against a bare king', '4k3/8/8/8/8/8/8/Q3K3 w - - 0 1', 'w', '1/2-1/2'],
    ['Black flags against a lone knight', '4k3/8/8/8/8/8/8/1N2K3 b - - 0 1', 'b', '1/2-1/2'],
    ['Black with a pawn flags against a lone knight', '4k3/4p3/8/8/8/8/8/1N2K3 b - - 0 1', 'b', '1-0'],
  ])('%s', (_name, fen, flagged, result) => {
    expect(flagEnd(fen, flagged as Side)).toEqual({ result, reason: 'flag' });
  });

  it.each([
    ['4k3/8/8/8/8/8/8/4K3 w - - 0 1', 'w', false],
    ['4k3/8/8/8/8/8/8/2B1KB2 w - - 0 1', 'w', true],
    ['4k3/8/8/8/8/8/8/2B1K1B1 w - - 0 1', 'w', false],
    ['4k3/8/8/8/8/8/8/1NN1K3 w - - 0 1', 'w', true],
    ['4k3/8/8/8/8/8/8/4K2R b - - 0 1', 'b', false],
    ['4k3/8/8/8/8/8/8/4K2R b - - 0 1', 'w', true],
  ])('%s: %s can mate → %s', (fen, side, can) => {
    expect(canMate(fen, side as Side)).toBe(can);
  });

  it('resigning loses for the user', () => {
    expect(resignEnd('w')).toEqual({ result: '0-1', reason: 'resign' });
    expect(resignEnd('b')).toEqual({ result: '1-0', reason: 'resign' });
  });

  it.each([
    ['win', '1-0', 'w', 'won'],
    ['win', '1/2-1/2', 'w', 'missed'],
    ['win', '1-0', 'b', 'missed'],
    ['draw', '1/2-1/2', 'b', 'held'],
    ['draw', '0-1', 'b', 'held'],
    ['draw', '1-0', 'b', 'missed'],
    ['play', '1-0', 'w', null],
  ])('goal %s with %s for %s → %s', (goal, result, user, verdict) => {
    expect(practiceVerdict(goal as Goal, result as Result, user as Side)).toBe(verdict);
  });

  it.each([
    ['w', null, 'w'],
    ['b', 40, 'b'],
    ['random', null, 'w'],
    ['random', 0, 'w'],
    ['random', 40, 'w'],
    ['random', 41, 'b'],
  ])('colour %s after %s half-moves → %s', (choice, plies, side) => {
    expect(chooseColour(choice as 'w' | 'random' | 'b', plies)).toBe(side);
  });
});

describe('the kept game', () => {
  it('writes a 5+0 full game with the user as White', () => {
    const pgn = gamePgn({
      startFen: START_FEN,
      sans: ['e4', 'e5', 'Nf3'],
      user: 'w',
      level: 4,
      end: resignEnd('w'),
      control: timeControl('5+0'),
      event: null,
    });
    expect(pgn).toBe(
      [
        '[Event "Blitz vs Stockfish"]',
        '[Site "vesklar"]',
        '[Date "????.??.??"]',
        '[Round "?"]',
        '[White "Jo"]',
        '[Black "Stockfish (nivell 4)"]',
        '[Result "0-1"]',
        '[TimeControl "300+0"]',
        '',
        '1. e4 e5 2. Nf3 0-1',
      ].join('\n'),
    );
  });

  it('writes a position starting with Black with its FEN and the number before the first move', () => {
    const fen = '8/8/4k3/8/4PK2/8/8/8 b - - 0 1';
    const pgn = gamePgn({
      startFen: fen,
      sans: ['Kf6', 'e5+'],
      user: 'b',
      level: 1,
      end: { result: '1/2-1/2', reason: 'insufficient' },
      control: null,
      event: 'King and pawn vs king: draw 1',
    });
    expect(pgn).toContain('[Event "King and pawn vs king: draw 1"]\n');
    expect(pgn).toContain('[White "Stockfish (nivell 1)"]\n[Black "Jo"]\n[Result "1/2-1/2"]\n');
    expect(pgn).toContain(`[SetUp "1"]\n[FEN "${fen}"]\n`);
    expect(pgn).not.toContain('TimeControl');
    expect(pgn.endsWith('\n\n1... Kf6 2. e5+ 1/2-1/2')).toBe(true);
  });

  it('escapes a quoted title in the event', () => {
    const pgn = gamePgn({
      startFen: START_FEN,
      sans: [],
      user: 'w',
      level: 2,
      end: resignEnd('w'),
      control: null,
      event: 'La "Immortal" 2',
    });
    expect(pgn).toContain('[Event "La \\"Immortal\\" 2"]\n');
  });

  it('numbers the move list from the start position', () => {
    const label = (fen: string, sans: string[]) =>
      numberedMoves(fen, sans)
        .map((m) => (m.label ? `${m.label} ${m.san}` : m.san))
        .join(' ');
    expect(label(START_FEN, ['e4', 'e5', 'Nf3'])).toBe('1. e4 e5 2. Nf3');
    expect(label('8/8/4k3/8/4PK2/8/8/8 b - - 0 40', ['Kf6', 'e5+', 'Ke6'])).toBe('40… Kf6 41. e5+ Ke6');
    expect(label(START_FEN, [])).toBe('');
  });
});

describe('the pos parameter', () => {
  const positions = [
    { id: 'full_game-1', theme: 'full_game' },
    { id: 'kp_draw-1', theme: 'kp_draw' },
  ];
  const find = (id: string) => positions.find((p) => p.id === id);
  it.each([
    [null, { kind: 'none' }],
    ['', { kind: 'none' }],
    ['nope-9', { kind: 'none' }],
    ['full_game-1', { kind: 'fullGame' }],
    ['kp_draw-1', { kind: 'position', position: positions[1] }],
  ])('%j → %o', (pos, request) => {
    expect(posRequest(pos, find)).toEqual(request);
  });
});
