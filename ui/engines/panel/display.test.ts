import { beforeAll, describe, expect, it } from 'vitest';
import { loadChessCoreForTests } from '../../core/chess/testing';
import { nullMovePosition } from '../../core/chess';
import type { AnalysisLine } from '../host/uci';
import { bestMoveArrows, engineWhere, evalShare, numberedMoves, playability, scoreText } from './display';

beforeAll(loadChessCoreForTests);

const START = 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1';
const line = (
  multipv: number,
  depth: number,
  cp: number | null,
  mate: number | null = null,
): AnalysisLine => ({
  multipv,
  depth,
  cp,
  mate,
  san: [],
  uci: [],
});

describe('score text and bar', () => {
  it.each([
    [0, null, '+0.00', 50],
    [-120, null, '-1.20', 100 - (Math.tanh(120 / 400) * 50 + 50)],
    [34, null, '+0.34', Math.tanh(34 / 400) * 50 + 50],
    [null, -2, '#-2', 3],
    [null, 5, '#5', 97],
    [2000, null, '+20.00', 97],
    [null, null, '—', 50],
  ])('cp %s mate %s', (cp, mate, text, share) => {
    expect(scoreText({ cp, mate })).toBe(text);
    expect(evalShare({ cp, mate })).toBeCloseTo(share, 6);
  });
  it('puts +4.00 at about 88 percent', () => expect(Math.round(evalShare({ cp: 400, mate: null }))).toBe(88));
});

describe('playability', () => {
  // Expected scores 0.60, 0.58 and 0.40 for the side to move.
  const cpFor = (p: number) => Math.log(p / (1 - p)) / 0.00368208;
  const lines = (depth: number) => [
    line(1, depth, cpFor(0.6)),
    line(2, depth, cpFor(0.58)),
    line(3, depth, cpFor(0.4)),
  ];
  it('needs depth 12', () => expect(playability(lines(11), START)).toBeNull());
  it('counts the good moves', () =>
    expect(playability(lines(14), START)).toEqual({ level: 1, good: 2, total: 3 }));
  it('reads scores from the side to move', () => {
    const black = START.replace(' w ', ' b ');
    const flipped = lines(14).map((l) => ({ ...l, cp: -(l.cp ?? 0) }));
    expect(playability(flipped, black)).toEqual({ level: 1, good: 2, total: 3 });
  });
  it.each([
    ['only move', [line(1, 14, 300), line(2, 14, -200)], 0],
    ['plays itself when all are good', [line(1, 14, 10), line(2, 14, 5), line(3, 14, 0)], 3],
    ['several', [line(1, 14, 10), line(2, 14, 5), line(3, 14, 0), line(4, 14, -300)], 2],
  ] as [string, AnalysisLine[], number][])('%s', (_name, given, level) => {
    expect(playability(given, START)?.level).toBe(level);
  });
  it('shows nothing when mated or lost', () => {
    expect(playability([line(1, 14, null, -3), line(2, 14, null, -2)], START)).toBeNull();
    expect(playability([line(1, 14, -900), line(2, 14, -950)], START)).toBeNull();
  });
});

describe('threat mode position', () => {
  it('passes the move after 1.e4', () => {
    expect(nullMovePosition('rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1')).toBe(
      'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2',
    );
  });
  it('has none when the side to move is in check', () => {
    expect(nullMovePosition('rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3')).toBeNull();
  });
});

describe('arrows', () => {
  it('draws legal first moves, dashed in threat mode', () => {
    const arrows = bestMoveArrows(
      [
        { id: 'wasm', color: '#14b8a6', firstMove: 'e2e4' },
        { id: 'sf', color: '#8b5cf6', firstMove: 'e2e5' },
        { id: 'x', color: '#ec4899', firstMove: 'g1f3q' },
        { id: 'y', color: '#ec4899', firstMove: undefined },
      ],
      START,
      true,
    );
    expect(arrows).toEqual([
      { key: 'wasm', from: 'e2', to: 'e4', color: '#14b8a6', dashed: true },
      { key: 'x', from: 'g1', to: 'f3', color: '#ec4899', dashed: true },
    ]);
  });
});

describe("move numbers, in the user's notation", () => {
  const AFTER_E4 = 'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 7';
  const san = { notation: 'san', figurineSet: 'serif' } as const;
  const figurines = (figurineSet: string) => ({ notation: 'figurine', figurineSet }) as const;
  it.each([
    [START, ['e4', 'e5', 'Nf3'], san, '1.e4 e5 2.Nf3'],
    [AFTER_E4, ['e5', 'Nf3'], san, '7…e5 8.Nf3'],
    [START, ['e4', 'e5', 'Nf3', 'Nc6', 'Bb5'], figurines('serif'), '1.e4 e5 2.♞f3 ♞c6 3.♝b5'],
    [AFTER_E4, ['Nc6', 'Qh5', 'Kxe7'], figurines('noto-outline'), '7…♘c6 8.♕h5 ♔xe7'],
    [START, ['e4', 'O-O', 'exd8=Q+'], figurines('sans'), '1.e4 O-O 2.exd8=♛+'],
  ])('%s %j in %j', (fen, moves, notation, text) => expect(numberedMoves(fen, moves, notation)).toBe(text));
});

describe('where an engine runs', () => {
  it.each([
    [{ kind: 'wasm' as const }, false, { key: 'engines.where.wasm' }],
    [{ kind: 'server' as const }, false, { key: 'engines.where.server' }],
    [{ kind: 'server' as const }, true, { key: 'engines.where.local' }],
    [{ kind: 'local' as const }, false, { key: 'engines.where.local' }],
    [{ kind: 'external' as const, host: 'study-pc' }, true, { host: 'study-pc' }],
    [{ kind: 'external' as const, host: null }, false, { key: 'engines.where.external' }],
  ])('%j with a local server %s → %j', (engine, local, where) => {
    expect(engineWhere(engine, local)).toEqual(where);
  });
});
