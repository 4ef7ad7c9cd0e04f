import { describe, expect, it } from 'vitest';
import { addFollowedName, followPick, moveHighlight, searchPicks, searchable, unfollowEntry } from './follow';

describe('searchPicks', () => {
  it('lists up to eight distinct FIDE ids, marking the followed ones', () => {
    const players = [
      { fideId: '1503014', name: 'Carlsen, Magnus', elo: 2830, title: 'GM' },
      { fideId: 1503014, name: 'Carlsen, M.' },
      { fideId: null, name: 'No id' },
      { fideId: 0, name: 'Zero' },
      ...Array.from({ length: 10 }, (_, i) => ({ fideId: 100 + i, name: `P${i}` })),
    ];
    const picks = searchPicks(players, [{ fideId: 101 }]);
    expect(picks).toHaveLength(8);
    expect(picks[0]).toEqual({
      fideId: 1503014,
      name: 'Carlsen, Magnus',
      title: 'GM',
      federation: null,
      elo: 2830,
      followed: false,
    });
    expect(picks.map((p) => p.fideId)).toEqual([1503014, 100, 101, 102, 103, 104, 105, 106]);
    expect(picks.filter((p) => p.followed).map((p) => p.fideId)).toEqual([101]);
  });

  it('names a player without a name by the id', () => {
    expect(searchPicks([{ fideId: 7, name: '  ' }], [])[0]?.name).toBe('FIDE 7');
  });
});

describe('following', () => {
  it.each([
    ['ca', false],
    ['car', true],
    ['  ca  ', false],
    ['丁立人', true],
  ])('searches %j: %s', (text, expected) => expect(searchable(text)).toBe(expected));

  it('adds a pick once', () => {
    const once = followPick([], { fideId: 5, name: 'A' });
    expect(once).toEqual([{ fideId: 5, name: 'A' }]);
    expect(followPick(once, { fideId: 5, name: 'A again' })).toBe(once);
  });

  it.each([
    ['  Firouzja ', { names: ['Ding', 'Firouzja'] }],
    ['   ', { refused: 'empty' }],
    ['x'.repeat(81), { refused: 'tooLong' }],
    ['DING', { refused: 'duplicate' }],
  ])('a name %j followed as text', (text, expected) =>
    expect(addFollowedName(['Ding'], text)).toEqual(expected),
  );

  it.each([
    ['fide:5', [{ fideId: 6 }], ['fide:5', 'Ding']],
    ['Ding', [{ fideId: 5 }, { fideId: 6 }], ['fide:5']],
    ['fide:9', [{ fideId: 5 }, { fideId: 6 }], ['fide:5', 'Ding']],
  ])('unfollowing %s', (key, followed, names) =>
    expect(unfollowEntry(key, [{ fideId: 5 }, { fideId: 6 }], ['fide:5', 'Ding'])).toEqual({
      followedPlayers: followed,
      directePlayers: names,
    }),
  );

  it.each([
    [-1, 3, 'ArrowDown', 0],
    [-1, 3, 'ArrowUp', 2],
    [2, 3, 'ArrowDown', 0],
    [0, 3, 'ArrowUp', 2],
    [1, 0, 'ArrowDown', -1],
  ] as const)('from %i of %i, %s goes to %i', (current, count, key, expected) =>
    expect(moveHighlight(current, count, key)).toBe(expected),
  );
});
