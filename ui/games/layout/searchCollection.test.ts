import { describe, expect, it } from 'vitest';
import { readSearchCollection } from './searchCollection';

describe('the collection the col view searches, as stored', () => {
  it.each([
    [
      { id: '12', name: 'Club games' },
      { id: '12', name: 'Club games' },
    ],
    [
      { id: 12, name: 'Club games', extra: true },
      { id: '12', name: 'Club games' },
    ],
    [{ id: '12' }, null],
    [{ id: '  ', name: 'Blank' }, null],
    [{ id: Number.NaN, name: 'Not a number' }, null],
    ['12', null],
    [null, null],
  ])('%j reads as %j', (raw, expected) => {
    expect(readSearchCollection(raw)).toEqual(expected);
  });
});
