import { describe, expect, it } from 'vitest';
import {
  MAX_WIDTH,
  MIN_WIDTH,
  NO_CHOICE,
  columnSort,
  fitWidths,
  gameYear,
  layoutForWidth,
  readChoice,
  resizeColumn,
  shownColumns,
  toggleColumn,
  type ColumnsChoice,
  type GameColumn,
  type GamesLayout,
} from './gameColumns';

describe('layout by the list width', () => {
  it.each([
    [0, 'full'],
    [900, 'full'],
    [600, 'full'],
    [599, 'narrow'],
    [380, 'narrow'],
    [379, 'compact'],
    [200, 'compact'],
  ] as const)('%i px: %s', (width, layout) => expect(layoutForWidth(width)).toBe(layout));
});

describe('shown columns', () => {
  const hiding = (hidden: GameColumn[]): ColumnsChoice => ({ hidden, widths: {} });
  it.each<[string, GamesLayout, ColumnsChoice, boolean, GameColumn[]]>([
    [
      'full, games continuing alike: no move column',
      'full',
      NO_CHOICE,
      false,
      ['white', 'whiteElo', 'black', 'blackElo', 'result', 'date', 'event', 'comments'],
    ],
    [
      'narrow with the move column first',
      'narrow',
      NO_CHOICE,
      true,
      ['move', 'white', 'black', 'result', 'year'],
    ],
    ['compact', 'compact', NO_CHOICE, false, ['pairing', 'result', 'year']],
    [
      'hidden ones left out',
      'full',
      hiding(['whiteElo', 'blackElo', 'event']),
      false,
      ['white', 'black', 'result', 'date', 'comments'],
    ],
    ['a hidden move column stays hidden', 'compact', hiding(['move']), true, ['pairing', 'result', 'year']],
  ])('%s', (_, layout, choice, withMove, columns) =>
    expect(shownColumns(layout, choice, withMove)).toEqual(columns),
  );
});

describe('hiding columns: two always stay', () => {
  it.each<[string, GamesLayout, GameColumn[], GameColumn, GameColumn[]]>([
    ['a column hides', 'full', [], 'event', ['event']],
    ['a hidden column shows again', 'full', ['event', 'date'], 'event', ['date']],
    ['compact: the third may go', 'compact', [], 'year', ['year']],
    ['compact: the last two stay', 'compact', ['year'], 'result', ['year']],
    ['narrow: the last two stay', 'narrow', ['white', 'black'], 'year', ['white', 'black']],
    ['the move column never counts among the two', 'compact', ['year'], 'move', ['year', 'move']],
    ['a column of another layout changes nothing', 'compact', [], 'event', []],
  ])('%s', (_, layout, hidden, clicked, after) =>
    expect(toggleColumn(layout, { hidden, widths: {} }, clicked).hidden).toEqual(after),
  );
});

describe('remembered choice', () => {
  it.each<[string, unknown, GamesLayout, ColumnsChoice]>([
    ['nothing stored', null, 'full', NO_CHOICE],
    ['not an object', 'event', 'full', NO_CHOICE],
    [
      'columns of the layout kept, others and repeats dropped',
      { hidden: ['event', 'pairing', 'event', 7], widths: { white: 120, pairing: 90 } },
      'full',
      { hidden: ['event'], widths: { white: 120 } },
    ],
    [
      'widths brought within bounds, non-numbers dropped',
      { widths: { white: 5, black: 10_000, result: '80', year: Number.NaN } },
      'narrow',
      { hidden: [], widths: { white: MIN_WIDTH, black: MAX_WIDTH } },
    ],
    [
      'a hidden set leaving one column is forgotten',
      { hidden: ['pairing', 'result'], widths: { year: 60 } },
      'compact',
      { hidden: [], widths: { year: 60 } },
    ],
  ])('%s', (_, raw, layout, choice) => expect(readChoice(raw, layout)).toEqual(choice));

  it('survives being written and read back', () => {
    const choice = resizeColumn(toggleColumn('full', NO_CHOICE, 'event'), 'white', 181.6);
    expect(readChoice(JSON.parse(JSON.stringify(choice)), 'full')).toEqual({
      hidden: ['event'],
      widths: { white: 182 },
    });
  });
});

describe('fitting columns to their content', () => {
  it.each<[string, Partial<Record<GameColumn, number>>, number, Partial<Record<GameColumn, number>>]>([
    [
      'room for all: each as wide as its content',
      { white: 120, result: 40, year: 44 },
      500,
      {
        white: 120,
        result: 40,
        year: 44,
      },
    ],
    ['bounds first', { white: 900, result: 10 }, 2000, { white: MAX_WIDTH, result: MIN_WIDTH }],
    // 400 px for 3: year and result keep 44 and 40, the two names share the other 316.
    [
      'too little room: the widest cut to one width',
      { white: 300, black: 200, result: 40, year: 44 },
      400,
      {
        white: 158,
        black: 158,
        result: 40,
        year: 44,
      },
    ],
    [
      'one wide column takes what is left',
      { event: 500, white: 100, result: 40 },
      300,
      {
        event: 160,
        white: 100,
        result: 40,
      },
    ],
    [
      'no room at all: every column at the least',
      { white: 120, black: 120 },
      20,
      {
        white: MIN_WIDTH,
        black: MIN_WIDTH,
      },
    ],
  ])('%s', (_, content, room, widths) => {
    const fitted = fitWidths(content, room);
    expect(fitted).toEqual(widths);
    const sum = Object.values(fitted).reduce((a, b) => a + b, 0);
    if (room >= Object.keys(content).length * MIN_WIDTH) expect(sum).toBeLessThanOrEqual(room);
  });
});

describe('sorting and years', () => {
  it.each<[GameColumn, string | null]>([
    ['pairing', 'white'],
    ['year', 'date'],
    ['blackElo', 'blackElo'],
    ['event', 'event'],
    ['move', null],
    ['comments', null],
  ])('%s sorts by %s', (column, sort) => expect(columnSort(column)).toBe(sort));

  it.each([
    [{ gameDate: '2024.03.??' }, 2024],
    [{ gameDate: '????.??.??', year: 1999 }, 1999],
    [{ year: 2001 }, 2001],
    [{ gameDate: '' }, null],
  ])('%j has year %s', (game, year) => expect(gameYear(game)).toBe(year));
});
