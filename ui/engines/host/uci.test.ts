import { beforeAll, describe, expect, it } from 'vitest';
import { loadChessCoreForTests } from '../../core/chess/testing';
import {
  goCommand,
  normaliseValue,
  parseInfoLine,
  parseOptionLine,
  runConfiguration,
  type EngineOption,
} from './uci';

beforeAll(loadChessCoreForTests);

const WHITE = 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1';
const BLACK = 'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1';

describe('option announcements', () => {
  it.each([
    [
      'option name Skill Level type spin default 20 min 0 max 20',
      { name: 'Skill Level', type: 'spin', default: '20', min: 0, max: 20 },
    ],
    [
      'option name UCI_Chess960 type check default false',
      { name: 'UCI_Chess960', type: 'check', default: 'false' },
    ],
    ['option name Clear Hash type button', { name: 'Clear Hash', type: 'button' }],
    [
      'option name Style type combo default Normal var Solid var Normal var Risky Play',
      { name: 'Style', type: 'combo', default: 'Normal', vars: ['Solid', 'Normal', 'Risky Play'] },
    ],
    [
      'option name Hash type spin default 16 min 1 max inf',
      { name: 'Hash', type: 'spin', default: '16', min: 1 },
    ],
    ['option name Foo type weird', null],
    ['option name type spin', null],
    ['id name Stockfish', null],
  ])('%s', (line, expected) => {
    expect(parseOptionLine(line)).toEqual(expected);
  });
});

describe('value normalisation', () => {
  const spin: EngineOption = { name: 'Hash', type: 'spin', min: 1, max: 1024 };
  const combo: EngineOption = { name: 'Mode', type: 'combo', vars: ['a', 'b'] };
  it.each([
    [true, { name: 'X', type: 'check' }, 'true'],
    ['true', { name: 'X', type: 'check' }, 'true'],
    [1, { name: 'X', type: 'check' }, 'false'],
    [5000, spin, '1024'],
    [0, spin, '1'],
    [12.6, spin, '13'],
    ['abc', spin, null],
    ['b', combo, 'b'],
    ['c', combo, null],
    [42, { name: 'Name', type: 'string' }, '42'],
    [true, { name: 'Clear Hash', type: 'button' }, null],
    ['anything', undefined, 'anything'],
  ] as [unknown, EngineOption | undefined, string | null][])('%s as %o gives %s', (value, option, text) => {
    expect(normaliseValue(value, option)).toBe(text);
  });
});

describe('run configuration', () => {
  const options: EngineOption[] = [
    { name: 'Hash', type: 'spin', min: 1, max: 64 },
    { name: 'MultiPV', type: 'spin', min: 1, max: 500 },
    { name: 'Mode', type: 'combo', vars: ['a'] },
  ];
  it('sends the values of built-in and server engines, MultiPV last from the line count', () => {
    const config = runConfiguration(
      {
        kind: 'wasm',
        values: { MultiPV: 5, Hash: 100, Mode: 'zzz' },
        options,
        limit: { kind: 'depth', value: 18 },
      },
      2,
    );
    expect(config.options).toEqual(['setoption name Hash value 64', 'setoption name MultiPV value 2']);
    expect(config.go).toBe('go depth 18');
    expect(config.identity).toBe('setoption name Hash value 64|setoption name MultiPV value 2::go depth 18');
  });
  it('sends only MultiPV to local engines, whose server applies their values', () => {
    const config = runConfiguration(
      { kind: 'local', values: { Hash: 8 }, options, limit: { kind: 'infinite' } },
      3,
    );
    expect(config.options).toEqual(['setoption name MultiPV value 3']);
  });
  it.each([
    [{ kind: 'depth' as const }, 'go depth 25'],
    [{ kind: 'movetime' as const }, 'go movetime 3000'],
    [{ kind: 'nodes' as const }, 'go nodes 5000000'],
    [{ kind: 'nodes' as const, value: 99 }, 'go nodes 99'],
    [undefined, 'go infinite'],
  ])('limit %o gives %s', (limit, go) => expect(goCommand(limit)).toBe(go));
});

describe('info lines', () => {
  it('turns scores to White and counts depth, not seldepth', () => {
    expect(
      parseInfoLine('info depth 18 seldepth 25 multipv 2 score cp -34 nodes 100 pv e7e5 g1f3', BLACK),
    ).toEqual({
      multipv: 2,
      depth: 18,
      cp: 34,
      mate: null,
      san: ['e5', 'Nf3'],
      uci: ['e7e5', 'g1f3'],
    });
  });
  it.each([
    [WHITE, 3],
    [BLACK, -3],
  ])('mate scores from White (%s)', (fen, mate) => {
    const line = parseInfoLine(`info depth 10 score mate 3 pv ${fen === WHITE ? 'e2e4' : 'e7e5'}`, fen);
    expect(line?.mate).toBe(mate);
    expect(line?.cp).toBeNull();
  });
  it('ignores bound markers and stops SAN at the first illegal move', () => {
    const line = parseInfoLine('info depth 9 score cp 20 lowerbound pv e2e4 e7e5 e4e6 g8f6', WHITE);
    expect(line?.cp).toBe(20);
    expect(line?.san).toEqual(['e4', 'e5']);
    expect(line?.uci).toHaveLength(4);
  });
  it('converts at most eight moves', () => {
    const moves = 'g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1 f6g8 g1f3 g8f6';
    expect(parseInfoLine(`info depth 4 score cp 0 pv ${moves}`, WHITE)?.san).toHaveLength(8);
  });
  it.each([
    'info depth 5 currmove e2e4 currmovenumber 1',
    'info string NNUE evaluation enabled',
    'bestmove e2e4',
  ])('ignores %s', (line) => expect(parseInfoLine(line, WHITE)).toBeNull());
});
