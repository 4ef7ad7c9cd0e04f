import { describe, expect, it } from 'vitest';
import {
  applyAllInOne,
  boardShrink,
  centreAfter,
  DEFAULT_SIZES,
  drawnSizes,
  dropPlace,
  migrateSplitPanel,
  placeView,
  readPlacements,
  readSizes,
  removeView,
  roomUnderBoard,
  shownPlaces,
  wideEnough,
  type AllInOneRecord,
  type Arrangement,
  type Placements,
  type SideSlot,
} from './rules';

const area = { left: 100, top: 50, width: 800, height: 600 };
const under = { left: 0, top: 700, width: 90, height: 100 };

describe('the drop place under the pointer', () => {
  it.each([
    [500, 100, 'top'],
    [500, 229, 'top'],
    [500, 640, 'bottom'],
    [200, 350, 'left'],
    [499, 350, 'left'],
    [501, 350, 'right'],
    [50, 750, 'board'],
    [50, 100, null],
    [950, 350, null],
  ])('(%i, %i) → %s', (x, y, place) => {
    expect(dropPlace(x, y, area, under)).toBe(place);
  });
  it('without an under-board zone nothing lands there', () => {
    expect(dropPlace(50, 750, area, null)).toBeNull();
  });
});

describe('placing a view', () => {
  it.each<[string, Placements, Parameters<typeof placeView>[1], Parameters<typeof placeView>[2], Placements]>(
    [
      ['onto a free place', {}, 'ref', 'top', { top: 'ref' }],
      ['from a place to another', { left: 'ref' }, 'ref', 'bottom', { bottom: 'ref' }],
      [
        'onto a taken place, coming from a place: a swap',
        { left: 'ref', right: 'rep' },
        'ref',
        'right',
        { right: 'ref', left: 'rep' },
      ],
      [
        'onto a taken place from nowhere: the other is displaced',
        { right: 'rep' },
        'ref',
        'right',
        { right: 'ref' },
      ],
      ['onto its own place: nothing changes', { left: 'ref' }, 'ref', 'left', { left: 'ref' }],
      [
        'under the board, swapping with the engine',
        { board: 'engine', top: 'mine' },
        'mine',
        'board',
        { board: 'mine', top: 'engine' },
      ],
    ],
  )('%s', (_, before, view, target, after) => {
    expect(placeView(before, view, target)).toEqual(after);
  });
  it('removing leaves the other places', () => {
    expect(removeView({ left: 'ref', top: 'rep' }, 'ref')).toEqual({ top: 'rep' });
    expect(removeView({ top: 'rep' }, 'ref')).toEqual({ top: 'rep' });
  });
});

describe('stored layouts', () => {
  const views = ['moves', 'ref', 'rep', 'mine', 'col', 'engine'] as const;
  it.each([
    ['not an object', 'left', {}],
    [
      'unknown places and views dropped',
      { left: 'ref', middle: 'rep', right: 'chat', top: 7 },
      { left: 'ref' },
    ],
    [
      'a view twice: the first kept',
      { left: 'ref', right: 'ref', board: 'engine' },
      { left: 'ref', board: 'engine' },
    ],
  ])('placements: %s', (_, raw, placements) => {
    expect(readPlacements(raw, views)).toEqual(placements);
  });
  it('a view this page does not have is dropped', () => {
    expect(readPlacements({ left: 'col' }, ['moves', 'ref'])).toEqual({});
  });
  it.each([
    [null, DEFAULT_SIZES],
    [
      { left: 50, right: 9, top: 86, bottom: '30' },
      { ...DEFAULT_SIZES, left: 50 },
    ],
    [
      { left: 10, right: 85, top: Number.NaN },
      { ...DEFAULT_SIZES, left: 10, right: 85 },
    ],
  ])('sizes %j', (raw, sizes) => {
    expect(readSizes(raw)).toEqual(sizes);
  });
});

describe('the centre when its view leaves', () => {
  it.each<[string, Parameters<typeof centreAfter>, string | null]>([
    [
      'board: the next free view',
      ['tables', 'moves', 'moves', { left: 'moves', right: 'ref' }, 'drop'],
      'rep',
    ],
    [
      'board: another view dropped keeps the centre',
      ['tables', 'moves', 'ref', { left: 'ref' }, 'drop'],
      'moves',
    ],
    ['board: a removed centre view too', ['tables', 'ref', 'ref', { top: 'moves' }, 'remove'], 'rep'],
    [
      'board: every view placed leaves a hint',
      [
        'tables',
        'col',
        'col',
        { left: 'moves', right: 'ref', top: 'rep', bottom: 'mine', board: 'col' },
        'drop',
      ],
      null,
    ],
    [
      'game: the centre view dropped returns to moves',
      ['game', 'ref', 'ref', { right: 'ref' }, 'drop'],
      'moves',
    ],
    [
      'game: moves dropped from the centre',
      ['game', 'moves', 'moves', { left: 'moves', right: 'ref' }, 'drop'],
      'rep',
    ],
  ])('%s', (_, args, centre) => {
    expect(centreAfter(...args)).toBe(centre);
  });
});

describe('sizes as drawn', () => {
  const both = new Set<SideSlot>(['left', 'right', 'top', 'bottom']);
  it('left and right together leave 200 px; top and bottom leave 120 px', () => {
    const d = drawnSizes({ left: 80, right: 80, top: 85, bottom: 85 }, both, 1000, 600);
    expect(((d.left + d.right) / 100) * 1000).toBeCloseTo(800);
    expect(d.left).toBeCloseTo(d.right);
    expect(((d.top + d.bottom) / 100) * 600).toBeCloseTo(480);
  });
  it('a side panel is at least 200 px wide and a top one 100 px high', () => {
    const d = drawnSizes({ left: 10, right: 40, top: 10, bottom: 45 }, new Set(['left', 'top']), 1000, 500);
    expect(d.left).toBeCloseTo(20);
    expect(d.top).toBeCloseTo(20);
  });
  it('one panel alone may take all but the 200 px', () => {
    const d = drawnSizes({ ...DEFAULT_SIZES, left: 85 }, new Set(['left']), 1000, 600);
    expect(d.left).toBeCloseTo(80);
  });
});

describe('what each place shows', () => {
  const ctx = { centre: 'moves' as const, engineOn: true, areaWidth: 900, roomUnder: true };
  it.each<[string, Placements, Partial<typeof ctx>, Placements]>([
    ['a placed view', { left: 'ref' }, {}, { left: 'ref' }],
    ['not the view in the centre', { left: 'moves', right: 'ref' }, {}, { right: 'ref' }],
    ['the engine only while one is on', { top: 'engine' }, { engineOn: false }, {}],
    [
      'narrow: left at the top, right at the bottom',
      { left: 'ref', right: 'rep' },
      { areaWidth: 500 },
      { top: 'ref', bottom: 'rep' },
    ],
    [
      'narrow: a taken top keeps the left panel',
      { left: 'ref', top: 'rep' },
      { areaWidth: 500 },
      { left: 'ref', top: 'rep' },
    ],
    ['under the board only with room', { board: 'rep' }, { roomUnder: false }, {}],
  ])('%s', (_, placements, change, shown) => {
    expect(shownPlaces(placements, { ...ctx, ...change })).toEqual(shown);
  });
  it.each([
    [null, 208],
    [30, 68],
    [120, 128],
    [400, 208],
  ])('the board gives up %s px measured → %i', (measured, shrink) => {
    expect(boardShrink(measured)).toBe(shrink);
  });
});

describe('all-in-one', () => {
  it('switches on at 1600 px and off only below 1560 over a resize', () => {
    const widths = [1500, 1599, 1600, 1580, 1560, 1559, 1590, 1600];
    let on = false;
    const seen = widths.map((w) => (on = wideEnough(on, w)));
    expect(seen).toEqual([false, false, true, true, true, false, false, true]);
  });
  it('gains the room under the board at 60 px and loses it below 48', () => {
    const heights = [50, 60, 55, 48, 47, 59, 61];
    let room = false;
    expect(heights.map((h) => (room = roomUnderBoard(room, h)))).toEqual([
      false,
      true,
      true,
      true,
      false,
      false,
      true,
    ]);
  });

  const mine: Arrangement = {
    placements: { left: 'moves', top: 'ref' },
    sizes: { ...DEFAULT_SIZES, left: 30 },
  };
  it('keeps the earlier arrangement and gives it back', () => {
    const first = applyAllInOne(mine, null, true)!;
    expect(first.arrangement.placements).toEqual({ right: 'ref', bottom: 'rep', board: 'engine' });
    expect(first.arrangement.sizes).toMatchObject({ right: 52, bottom: 36, left: 30 });
    expect(first.record.prev).toEqual(mine);
  });
  it('re-applies when the room changes, never overwriting what it keeps', () => {
    const first = applyAllInOne(mine, null, true)!;
    const again = applyAllInOne(first.arrangement, first.record, false)!;
    expect(again.arrangement.placements).toEqual({ right: 'ref', bottom: 'rep', top: 'engine' });
    expect(again.arrangement.sizes.top).toBe(24);
    expect(again.record.prev).toEqual(mine);
    expect(applyAllInOne(again.arrangement, again.record, false)).toBeNull();
  });
  it('leaves a layout the user changed meanwhile alone', () => {
    const first = applyAllInOne(mine, null, true)!;
    const changed: Arrangement = {
      ...first.arrangement,
      placements: { left: 'ref', bottom: 'rep', board: 'engine' },
    };
    const record: AllInOneRecord = first.record;
    expect(applyAllInOne(changed, record, false)).toBeNull();
  });
});

describe('the older single side panel', () => {
  it.each([
    ['ref', 'below', { bottom: 'ref' }],
    ['rep', 'bottom', { bottom: 'rep' }],
    ['mine', 'left', { left: 'mine' }],
    ['col', 'top', { top: 'col' }],
    ['ref', 'board', { board: 'ref' }],
    ['ref', 'side', { right: 'ref' }],
    ['ref', null, { right: 'ref' }],
    ['engine', 'left', null],
    [null, 'left', null],
  ])('%s at %s', (panel, place, placements) => {
    expect(migrateSplitPanel(null, panel, place)).toEqual(placements);
  });
  it('is not used once newer placements are stored', () => {
    expect(migrateSplitPanel({}, 'ref', 'left')).toBeNull();
  });
});
