// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { GAME_LAYOUT, readStoredPlacements, TABLES_LAYOUT } from './usePanelLayout';
import type { ViewId } from './rules';

const GAME_VIEWS: ViewId[] = ['moves', 'engine', 'ref', 'rep', 'mine', 'col'];

beforeEach(() => localStorage.clear());

describe("the game page's stored placements", () => {
  it.each([
    ['bare text', 'rep', 'below', { bottom: 'rep' }],
    ['JSON text', '"mine"', '"left"', { left: 'mine' }],
    ['under the board', 'col', 'board', { board: 'col' }],
    ['an unknown place', 'ref', 'floating', { right: 'ref' }],
    ['no place', 'ref', null, { right: 'ref' }],
  ])('take the older single panel (%s) and keep it under the new key', (_, panel, place, expected) => {
    localStorage.setItem('vkGameSplitPanel', panel);
    if (place !== null) localStorage.setItem('vkGameSplitPlace', place);
    expect(readStoredPlacements('game', GAME_LAYOUT, GAME_VIEWS)).toEqual(expected);
    expect(JSON.parse(localStorage.getItem('vkGamePanels')!)).toEqual(expected);
    expect(localStorage.getItem('vkGameSplitPanel')).toBeNull();
    expect(localStorage.getItem('vkGameSplitPlace')).toBeNull();
  });

  it('stay closed after the migrated panel was closed', () => {
    localStorage.setItem('vkGameSplitPanel', 'ref');
    localStorage.setItem('vkGameSplitPlace', 'left');
    expect(readStoredPlacements('game', GAME_LAYOUT, GAME_VIEWS)).toEqual({ left: 'ref' });
    // Closing the only panel removes the stored placements; the next visit has none.
    localStorage.removeItem('vkGamePanels');
    expect(readStoredPlacements('game', GAME_LAYOUT, GAME_VIEWS)).toEqual({});
  });

  it('prefer newer placements and leave an older setting that is not a panel alone', () => {
    localStorage.setItem('vkGamePanels', JSON.stringify({ top: 'engine' }));
    localStorage.setItem('vkGameSplitPanel', 'ref');
    expect(readStoredPlacements('game', GAME_LAYOUT, GAME_VIEWS)).toEqual({ top: 'engine' });
    localStorage.clear();
    localStorage.setItem('vkGameSplitPanel', 'engine');
    expect(readStoredPlacements('game', GAME_LAYOUT, GAME_VIEWS)).toEqual({});
    expect(localStorage.getItem('vkGamePanels')).toBeNull();
  });

  it('are not taken over by the analysis board', () => {
    localStorage.setItem('vkGameSplitPanel', 'ref');
    expect(readStoredPlacements('tables', TABLES_LAYOUT, GAME_VIEWS)).toEqual({});
    expect(localStorage.getItem('vkGameSplitPanel')).toBe('ref');
  });
});
