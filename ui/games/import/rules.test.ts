import { describe, expect, it } from 'vitest';
import { ApiError } from '../../core/apiError';
import {
  eventOf,
  illegalMoveOf,
  illegalMoveText,
  illegalMovesNote,
  importProgress,
  importSummary,
  isWholeFen,
  nameWithoutExtension,
  pastedCollectionName,
  pastedFileName,
} from './rules';

describe('FEN detection in pasted text', () => {
  it.each([
    ['rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1', true],
    ['  8/8/8/8/8/8/8/K6k w - - 12 80\n', true],
    ['rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -', false],
    ['[FEN "8/8/8/8/8/8/8/K6k w - - 0 1"]\n\n1. Kb2 *', false],
    ['8/8/8/8/8/8/8/K6k w - - 0 1 1. Kb2', false],
    ['1. e4 e5 2. Nf3', false],
    ['8/8/8/8/8/8/8/K6x w - - 0 1', false],
  ])('%j → %s', (text, expected) => {
    expect(isWholeFen(text)).toBe(expected);
  });
});

describe('names of pasted imports', () => {
  const now = new Date(Date.UTC(2026, 2, 5, 7, 4));

  it('takes the first Event tag, but not a placeholder', () => {
    expect(eventOf('[Event "Tata \\"A\\""]\n[Event "Second"]')).toBe('Tata "A"');
    expect(eventOf('[Event "?"]')).toBeNull();
    expect(eventOf('[Event "??"]')).toBeNull();
    expect(eventOf('1. e4')).toBeNull();
  });

  it('names the file after the event or "Pasted PGN", with the UTC time', () => {
    expect(pastedFileName('[Event "Linares"]', now)).toBe('Linares (2026-03-05 07:04).pgn');
    expect(pastedFileName('1. e4 *', now)).toBe('Pasted PGN (2026-03-05 07:04).pgn');
  });

  it('names a new collection as typed, else PGN and the date', () => {
    expect(pastedCollectionName('  Mine ', now)).toBe('Mine');
    expect(pastedCollectionName('', now)).toMatch(/^PGN 2026-03-0[45]$/);
  });

  it('drops the extension an import accepts from a file name', () => {
    expect(nameWithoutExtension('Capablanca.PGN')).toBe('Capablanca');
    expect(nameWithoutExtension('base.2cbv')).toBe('base');
    expect(nameWithoutExtension('notes.txt')).toBe('notes.txt');
  });
});

describe('import summary and progress', () => {
  const log = (fields: object) => ({
    status: 'ok' as const,
    imported: 0,
    duplicates: 0,
    errors: 0,
    ...fields,
  });
  it.each([
    [{ status: 'error', imported: 5 }, 'import.summaryError', {}],
    [{ duplicates: 3 }, 'import.summaryAllDup', { count: 3 }],
    [{}, 'import.summaryNone', {}],
    [{ errors: 2 }, 'import.summaryUnreadable', {}],
    [{ imported: 4, duplicates: 2 }, 'import.summaryMixed', { count: 4, dup: 2 }],
    [{ imported: 1 }, 'import.summaryOk', { count: 1 }],
  ])('%j → %s', (fields, key, values) => {
    expect(importSummary(log(fields))).toEqual({ key, values });
  });

  it.each([
    [{ illegalMoves: 0 }, null],
    [{ illegalMoves: 2 }, { key: 'import.illegalSkipped', values: { count: 2 } }],
    [
      { illegalMoves: 1, keptPartial: true },
      { key: 'import.illegalKept', values: { count: 1 } },
    ],
    [{ status: 'error', illegalMoves: 1 }, null],
  ])('illegal moves %j → %j', (fields, note) => {
    expect(illegalMovesNote(log(fields))).toEqual(note);
  });

  it('counts processed games once the total is known', () => {
    expect(importProgress(log({ imported: 1, duplicates: 1, errors: 0 }))).toBeNull();
    expect(importProgress(log({ totalGames: 3, imported: 1, duplicates: 0, errors: 1 }))).toEqual({
      done: 2,
      total: 3,
      percent: 67,
    });
  });
});

describe('an illegal move named by a refused merge', () => {
  const named = {
    move: 'Qxh2',
    moveNumber: 12,
    whiteMove: false,
    inVariation: false,
    line: 4,
    column: 6,
    movesBefore: 23,
  };
  it.each([
    ['a refusal naming the move', new ApiError(400, 'x', 'pgn_illegal_move', { illegalMove: named }), named],
    [
      'missing members take the safe reading',
      new ApiError(400, 'x', 'pgn_illegal_move', { illegalMove: { move: 'Ke3', moveNumber: 3 } }),
      { move: 'Ke3', moveNumber: 3, whiteMove: true, inVariation: false, line: 1, column: 1, movesBefore: 0 },
    ],
    ['another refusal', new ApiError(400, 'x', 'invalid_pgn', { illegalMove: named }), null],
    ['the code without the move', new ApiError(400, 'x', 'pgn_illegal_move', {}), null],
    ['not a refusal of the server', new Error('pgn_illegal_move'), null],
  ])('%s', (_what, error, move) => {
    expect(illegalMoveOf(error)).toEqual(move);
  });

  it.each([
    [named, 'import.illegalMove', '12... Qxh2'],
    [{ ...named, whiteMove: true, moveNumber: 3, move: 'Ke3' }, 'import.illegalMove', '3. Ke3'],
    [{ ...named, inVariation: true }, 'import.illegalMoveInVariation', '12... Qxh2'],
  ])('%j is named as %s, %s', (move, key, numbered) => {
    expect(illegalMoveText(move)).toEqual({
      key,
      values: { move: numbered, line: move.line, column: move.column },
    });
  });
});
