import { beforeAll, describe, expect, it } from 'vitest';
import { loadChessCoreForTests } from '../../core/chess/testing';
import type { EngineEntry } from '../host/catalogue';
import {
  canSaveExercise,
  chooseExerciseEngine,
  defaultSolutionLength,
  exerciseSearch,
  moveNumberLabel,
  solutionLength,
  solutionMoves,
} from './exerciseRules';

beforeAll(loadChessCoreForTests);

const engine = (id: string, kind: EngineEntry['kind']): EngineEntry => ({
  id,
  kind,
  name: id,
  wsParam: null,
  options: [],
  values: {},
  limit: { kind: 'infinite' },
  color: '#000',
});
const wasm = engine('wasm', 'wasm');
const sf = engine('sf', 'server');
const lc0 = engine('lc0', 'server');
const local1 = engine('local:1', 'local');
const local2 = engine('local:2', 'local');
const ext = engine('ext:1', 'external');

describe('the engine of the exercise', () => {
  it.each([
    ['the first switched-on engine that is offered', [lc0, sf, wasm], ['gone', 'lc0', 'sf'], 'lc0'],
    ['local engines first, in catalogue order', [ext, wasm, lc0, sf, local2, local1], [], 'local:2'],
    ['server engines other than Leela next', [ext, wasm, lc0, sf], [], 'sf'],
    ['then Leela', [ext, wasm, lc0], [], 'lc0'],
    ['then the built-in engine', [ext, wasm], [], 'wasm'],
    ['external engines last', [ext], [], 'ext:1'],
  ])('%s', (_, engines, active, expected) =>
    expect(chooseExerciseEngine(engines, active)?.id).toBe(expected),
  );
  it('is none without engines', () => expect(chooseExerciseEngine([], ['wasm'])).toBeNull());

  it.each([
    [lc0, 'go movetime 5000', null],
    [wasm, 'go depth 20', 20],
    [sf, 'go depth 26', 26],
    [local1, 'go depth 26', 26],
    [ext, 'go depth 26', 26],
  ])('%o searches with %s', (e, go, target) => expect(exerciseSearch(e)).toEqual({ go, target }));
});

describe('solution moves', () => {
  it('numbers a line starting with Black and stops at the first illegal move', () => {
    const fen = 'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1';
    const moves = solutionMoves(fen, ['e7e5', 'g1f3', 'b8c6', 'e1e3', 'a7a6']);
    expect(moves.map((m) => [m.san, m.number, m.white])).toEqual([
      ['e5', 1, false],
      ['Nf3', 2, true],
      ['Nc6', 2, false],
    ]);
    expect(moves.map(moveNumberLabel)).toEqual(['1…', '2.', '']);
  });
  it('keeps at most twenty moves', () => {
    const shuffle = Array.from({ length: 12 }, () => ['g1f3', 'g8f6', 'f3g1', 'f6g8']).flat();
    expect(solutionMoves('rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1', shuffle)).toHaveLength(
      20,
    );
  });
});

describe('solution length', () => {
  const white = '6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1';
  const black = '6k1/5ppp/8/8/8/8/5PPP/R5K1 b - - 0 1';
  it.each([
    ['mate in 3 for White', 10, 3, white, 5],
    ['mate in 1', 10, 1, white, 1],
    ['a 6-move line without mate', 6, null, white, 5],
    ['a 4-move line', 4, null, white, 3],
    ['a 2-move line', 2, null, white, 1],
    ['mate in 3 shorter than the line', 4, 3, white, 3],
    ['mate against the side to move', 10, -2, white, 5],
    ['mate in 2 for Black (negative from White)', 10, -2, black, 3],
    ['no moves', 0, 2, white, 0],
  ])('%s', (_, moves, mate, fen, plies) => expect(defaultSolutionLength(moves, { mate }, fen)).toBe(plies));

  const fen = 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1';
  // Converted inside the cases: the chess core loads before them.
  const line = () => solutionMoves(fen, ['e2e4', 'e7e5', 'g1f3', 'b8c6', 'f1b5', 'a7a6', 'b5a4']);
  it.each([
    ['no cut: the default', null, 5],
    ['a cut on the same first move holds', { first: 'e2e4', plies: 2 }, 2],
    ['a cut longer than the line is capped', { first: 'e2e4', plies: 12 }, 7],
    ['a new first move falls back to the default', { first: 'd2d4', plies: 2 }, 5],
  ])('%s', (_, cut, plies) => expect(solutionLength(cut, line(), { mate: null }, fen)).toBe(plies));
});

describe('saving', () => {
  const ready = { hasTarget: true, plies: 3, finished: false, depth: 12, saving: false };
  it.each([
    ['at depth 12 while searching', {}, true],
    ['before depth 12 while searching', { depth: 11 }, false],
    ['before depth 12 once finished', { depth: 4, finished: true }, true],
    ['without a target', { hasTarget: false }, false],
    ['without a ply', { plies: 0, finished: true }, false],
    ['while a save runs', { saving: true }, false],
  ])('%s', (_, change, allowed) => expect(canSaveExercise({ ...ready, ...change })).toBe(allowed));
});
