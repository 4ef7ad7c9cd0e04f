import { describe, expect, it } from 'vitest';
import {
  buildMosaic,
  degradedNoticeKey,
  entryState,
  headerCounts,
  mosaicEntries,
  tileWidth,
  tilesFrom,
  type BoardTile,
  type EntryEvent,
} from './mosaic';

const tile = (boardId: string, finished = false): BoardTile => ({
  boardId,
  ref: { provider: 'pgn', roundId: 'r1', gameIndex: 0 },
  fen: '8/8/8/8/8/8/8/K6k w - - 0 1',
  sideToMove: 'w',
  finished,
});
const pending: EntryEvent = {
  ongoing: true,
  rounds: [
    { round: 1, opponent: 'A', result: '1' },
    { round: 2, opponent: 'B', result: '' },
  ],
};
const options = { hideFinished: false, hideEmpty: false, hidden: new Set<string>() };

describe('mosaic entries', () => {
  it('lists each followed player once: FIDE ids first, then texts not equal to an earlier key', () => {
    const entries = mosaicEntries(
      [{ fideId: 1503014, name: 'Carlsen, Magnus' }, { fideId: 5000017 }, { fideId: 1503014, name: 'again' }],
      ['Hou Yifan', 'fide:5000017', 'Hou Yifan', ''],
    );
    expect(entries.map((e) => [e.key, e.label])).toEqual([
      ['fide:1503014', 'Carlsen, Magnus'],
      ['fide:5000017', 'FIDE 5000017'],
      ['Hou Yifan', 'Hou Yifan'],
    ]);
  });

  it.each([
    ['an unfinished tile', [tile('a', true), tile('b')], null, 'live'],
    ['a round pending in an ongoing tournament', [tile('a', true)], pending, 'today'],
    ['a finished tile only', [tile('a', true)], { ongoing: true, rounds: [] }, 'finishedBoard'],
    ['an ongoing tournament without tiles', [], { ongoing: true }, 'tournament'],
    ['a finished tournament whose last round has no result', [], { ...pending, ongoing: false }, 'idle'],
    ['nothing', [], null, 'idle'],
  ])('is %s', (_name, tiles, event, state) => {
    expect(entryState(tiles as BoardTile[], event as EntryEvent | null)).toBe(state);
  });
});

describe('remembered tiles', () => {
  const remembered = { a: [tile('x')], b: [tile('y')] };
  it.each([
    [
      'keeps an empty entry’s tiles while tournaments are being checked',
      { indexing: { total: 3, pending: 1 } },
      { a: [tile('x')], b: [tile('z')] },
    ],
    ['keeps them while the source fails', { degraded: true }, { a: [tile('x')], b: [tile('z')] }],
    [
      'takes an empty entry as empty once the server is sure',
      { indexing: { total: 3, pending: 0 } },
      { a: [], b: [tile('z')] },
    ],
  ])('%s', (_name, flags, expected) => {
    const answer = {
      ...flags,
      boards: [
        { player: 'a', boards: [] },
        { player: 'b', boards: [tile('z')] },
      ],
    };
    expect(tilesFrom(answer, remembered)).toEqual(expected);
  });
  it('keeps the whole remembered set when the answer has no entries', () => {
    expect(tilesFrom({ boards: [] }, remembered)).toBe(remembered);
  });
});

describe('the mosaic', () => {
  const entries = mosaicEntries([], ['Zed', 'Amy', 'Bob', 'Cat']);
  it('orders by state, then the newest latest game, then the label; shows a shared board once', () => {
    const tiles = { Zed: [tile('g1')], Amy: [tile('g1')], Bob: [tile('g2', true)], Cat: [] };
    const cards = { Zed: { latestGameDate: 5 }, Amy: { latestGameDate: 9 }, Cat: { event: pending } };
    const shown = buildMosaic(entries, tiles, cards, options);
    expect(shown.map((i) => [i.entry.key, i.state, i.tile?.boardId ?? null])).toEqual([
      ['Amy', 'live', 'g1'],
      ['Cat', 'today', null],
      ['Bob', 'finishedBoard', 'g2'],
    ]);
  });
  it('prefers the unfinished tile and applies the filters and the hidden entries', () => {
    const tiles = { Zed: [tile('f', true), tile('u')], Amy: [tile('done', true)], Bob: [], Cat: [tile('c')] };
    const shown = buildMosaic(
      entries,
      tiles,
      {},
      { hideFinished: true, hideEmpty: true, hidden: new Set(['Cat']) },
    );
    expect(shown.map((i) => [i.entry.key, i.tile?.boardId])).toEqual([['Zed', 'u']]);
  });
  it('lets a later entry show a board whose first entry the user hid', () => {
    const shown = buildMosaic(
      entries,
      { Zed: [tile('g')], Amy: [tile('g')] },
      {},
      { ...options, hidden: new Set(['Amy']) },
    );
    expect(shown.filter((i) => i.tile).map((i) => i.entry.key)).toEqual(['Zed']);
  });
});

describe('the header and the notice', () => {
  it('counts followed, live and pending entries and the tournaments still being checked', () => {
    const entries = mosaicEntries([{ fideId: 1 }], ['A', 'B']);
    const counts = headerCounts(
      entries,
      { 'fide:1': [tile('x')], A: [tile('y', true)] },
      { B: pending },
      {
        indexing: { total: 7, pending: 2 },
      },
    );
    expect(counts).toEqual({ followed: 3, live: 1, pending: 1, checking: { done: 5, total: 7 } });
    expect(headerCounts(entries, {}, {}, { indexing: { total: 7, pending: 0 } }).checking).toBeNull();
  });
  it.each([
    [{ degraded: false }, null],
    [{ degraded: true, degradedSources: ['pgn:round-7'] }, 'directe.degraded'],
    [{ degraded: true }, 'directe.degraded'],
    [{ degraded: true, degradedSources: ['pgn:x', 'lichess'] }, 'directe.degradedLichess'],
  ])('names Lichess only when it is failing: %j', (answer, key) => {
    expect(degradedNoticeKey(answer)).toBe(key);
  });
  it.each([
    [1280, 220],
    [639, 587],
    [250, 220],
  ])('a window %i wide has tiles %i wide', (width, expected) => {
    expect(tileWidth(width)).toBe(expected);
  });
});
