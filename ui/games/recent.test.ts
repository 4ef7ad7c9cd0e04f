// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { gameLabel, readRecent, recentChanges, rememberRecent, RECENT_MAX, subscribeRecent } from './recent';

beforeEach(() => localStorage.clear());

describe('recently opened collections and games', () => {
  it('keeps the newest first, each once, at most five', () => {
    const opened: [string, string][] = [
      ['1', 'Kim – Lee'],
      ['2', 'Mo – Kim'],
      ['1', 'Kim – Lee (renamed)'],
      ['3', 'A – B'],
      ['4', 'C – D'],
      ['5', 'E – F'],
      ['6', 'G – H'],
    ];
    for (const [id, name] of opened) rememberRecent('games', id, name);
    expect(readRecent('games')).toEqual([
      { id: '6', name: 'G – H' },
      { id: '5', name: 'E – F' },
      { id: '4', name: 'C – D' },
      { id: '3', name: 'A – B' },
      { id: '1', name: 'Kim – Lee (renamed)' },
    ]);
    expect(readRecent('games')).toHaveLength(RECENT_MAX);
    expect(readRecent('collections')).toEqual([]);
    expect(JSON.parse(localStorage.getItem('vkRecentGames')!)[0]).toEqual({ id: '6', name: 'G – H' });
  });

  it('tells the menu when a list changes, not when it stays the same', () => {
    const heard: number[] = [];
    const stop = subscribeRecent(() => heard.push(recentChanges()));
    rememberRecent('games', '1', 'Kim – Lee');
    rememberRecent('games', '1', 'Kim – Lee');
    rememberRecent('games', '2', 'Mo – Kim');
    rememberRecent('games', '1', 'Kim – Lee');
    stop();
    rememberRecent('games', '3', 'A – B');
    expect(heard).toHaveLength(3);
    expect(new Set(heard).size).toBe(3);
  });

  it.each([
    ['not JSON', '{oops'],
    ['not a list', '{"id":"1"}'],
    ['entries of another shape', '[null, {"id": 7, "name": "x"}, {"id": "8"}]'],
  ])('reads stored %s as nothing and starts over', (_what, stored) => {
    localStorage.setItem('vkRecentCollections', stored);
    expect(readRecent('collections')).toEqual([]);
    rememberRecent('collections', '9', 'Club');
    expect(readRecent('collections')).toEqual([{ id: '9', name: 'Club' }]);
  });

  it.each([
    [{ white: 'Kim', black: 'Lee' }, 'Kim – Lee'],
    [{ white: null, black: 'Lee' }, '? – Lee'],
    [{ white: '', black: undefined }, '? – ?'],
  ])('labels %o as %s', (game, label) => {
    expect(gameLabel(game)).toBe(label);
  });
});
