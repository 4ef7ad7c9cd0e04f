import { describe, expect, it } from 'vitest';
import {
  chosenViewMode,
  clearedFilters,
  DEFAULT_LIST_VIEW,
  listQuery,
  viewModePreference,
} from './viewState';

describe('game list request', () => {
  const plain = { repertoire: false, repMoveDepth: 10 };

  it('sends only the filters that are set', () => {
    expect(listQuery(DEFAULT_LIST_VIEW, plain)).toEqual({ page: 1, limit: 100 });
    expect(
      listQuery({ ...DEFAULT_LIST_VIEW, search: ' berg 1985 ', minElo: 'x', deleted: 'only' }, plain),
    ).toEqual({
      page: 1,
      limit: 100,
      search: 'berg 1985',
      showDeleted: 'only',
    });
  });

  it('keeps the stored order until the user sorts', () => {
    const sorted = { ...DEFAULT_LIST_VIEW, sortBy: 'white', sortDir: 'asc' as const };
    expect(listQuery(sorted, plain)).not.toHaveProperty('sortBy');
    expect(listQuery({ ...sorted, userSorted: true }, plain)).toMatchObject({
      sortBy: 'white',
      sortDir: 'asc',
    });
  });

  it('sends the depth only with a repertoire match, and the switches only in repertoires', () => {
    expect(listQuery({ ...DEFAULT_LIST_VIEW, repId: '4' }, plain)).toMatchObject({
      repId: '4',
      repMoveDepth: 10,
    });
    expect(listQuery(DEFAULT_LIST_VIEW, { repertoire: true, repMoveDepth: 12 })).toEqual({
      page: 1,
      limit: 100,
      analysis: true,
      model: true,
    });
  });

  it('clearing filters keeps the search and the page size and goes back to page 1', () => {
    const v = {
      ...DEFAULT_LIST_VIEW,
      page: 4,
      limit: 25,
      search: 'x',
      result: '1-0',
      eco: 'B',
      deleted: 'all' as const,
    };
    expect(clearedFilters(v)).toMatchObject({
      page: 1,
      limit: 25,
      search: 'x',
      result: '',
      eco: '',
      deleted: 'hide',
    });
  });
});

// The layout follows the preferences record, so a choice made on another device wins; the grid is
// this device's way of showing cards.
describe('the collection layout chosen', () => {
  it.each([
    [null, '', 'cards'],
    ['grid', '', 'grid'],
    ['compact', '', 'compact'],
    ['compact', 'cards', 'cards'],
    ['grid', 'cards', 'grid'],
    ['cards', 'compact', 'compact'],
    ['grid', 'compact', 'compact'],
    [null, 'compact', 'compact'],
  ] as const)('on this device %s, in the record %j → %s', (onDevice, preference, shown) => {
    expect(chosenViewMode(onDevice, preference)).toBe(shown);
  });

  it.each([
    ['grid', 'cards'],
    ['cards', 'cards'],
    ['compact', 'compact'],
  ] as const)('%s is kept in the record as %s', (view, kept) => {
    expect(viewModePreference(view)).toBe(kept);
  });
});
