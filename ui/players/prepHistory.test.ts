import { describe, expect, it } from 'vitest';
import { defaultPrefs, type Prefs, type PrepHistoryEntry } from '../core/prefs';
import {
  cleanNames,
  formOf,
  historyEntry,
  prepFilters,
  rememberPreparation,
  sinceYearOf,
  type PrepForm,
} from './prepHistory';

const form = (over: Partial<PrepForm> = {}): PrepForm => ({
  players: ['Roca, Pau'],
  color: 'both',
  gameTypes: [],
  sinceYears: null,
  view: 'summary',
  ...over,
});

const entry = (player: string, over: Partial<PrepHistoryEntry> = {}): PrepHistoryEntry => ({
  player,
  color: 'both',
  gameTypes: [],
  sinceYears: null,
  view: 'summary',
  savedAt: 1,
  ...over,
});

const withHistory = (prepHistory: unknown[]): Prefs => ({
  ...defaultPrefs(true, 'en'),
  prepHistory: prepHistory as PrepHistoryEntry[],
});

describe('the names of an opponent', () => {
  it.each([
    [['  Roca, Pau ', ''], ['Roca, Pau']],
    [['Roca, Pau', 'ROCA, PAU', 'Rocà, Pau'], ['Roca, Pau']],
    [
      ['Roca, Pau', 'Pau Roca'],
      ['Roca, Pau', 'Pau Roca'],
    ],
    [['   '], []],
  ])('%j are kept as %j', (typed, kept) => {
    expect(cleanNames(typed)).toEqual(kept);
  });
});

describe('a preparation as a history entry', () => {
  it('names the first player and keeps the others only when there are several', () => {
    expect(historyEntry(form(), 5)).toEqual(entry('Roca, Pau', { savedAt: 5 }));
    expect(historyEntry(form({ players: ['Roca, Pau', 'Pau Roca'] }), 5)).toMatchObject({
      player: 'Roca, Pau',
      players: ['Roca, Pau', 'Pau Roca'],
    });
  });

  it('is none without a name', () => {
    expect(historyEntry(form({ players: [' '] }), 5)).toBeNull();
  });

  it('drops unknown speeds and reopens the coverage from the summary', () => {
    expect(historyEntry(form({ gameTypes: ['blitz', 'hyper'], view: 'coverage' }), 5)).toMatchObject({
      gameTypes: ['blitz'],
      view: 'summary',
    });
  });

  it('comes back as the form it was made from', () => {
    const made = form({
      players: ['A', 'B'],
      color: 'black',
      gameTypes: ['rapid'],
      sinceYears: 3,
      view: 'board',
    });
    expect(formOf(historyEntry(made, 5)!)).toEqual(made);
  });

  it('reads a stored entry with a number of years out of range as all years', () => {
    expect(formOf(entry('A', { sinceYears: -2 })).sinceYears).toBeNull();
    expect(formOf(entry('A', { sinceYears: 2.7 })).sinceYears).toBe(2);
  });
});

describe('remembering a preparation', () => {
  it('puts it first and drops the same preparation made earlier', () => {
    const prefs = withHistory([entry('Pau Roca'), entry('Anna Vila'), entry('pau roca', { color: 'white' })]);
    const next = rememberPreparation(prefs, entry('PAU ROCA', { savedAt: 9 }));
    expect(next.map((e) => [e.player, e.color])).toEqual([
      ['PAU ROCA', 'both'],
      ['Anna Vila', 'both'],
      ['pau roca', 'white'],
    ]);
  });

  it('compares the whole set of names, in any order', () => {
    const prefs = withHistory([entry('A', { players: ['A', 'B'] }), entry('A')]);
    const next = rememberPreparation(prefs, entry('B', { players: ['B', 'A'], savedAt: 9 }));
    expect(next.map((e) => e.players ?? [e.player])).toEqual([['B', 'A'], ['A']]);
  });

  it('keeps ten entries at most', () => {
    const prefs = withHistory(Array.from({ length: 10 }, (_, i) => entry(`P${i}`)));
    const next = rememberPreparation(prefs, entry('New'));
    expect(next).toHaveLength(10);
    expect(next[0]!.player).toBe('New');
    expect(next.map((e) => e.player)).not.toContain('P9');
  });

  it('cleans what was stored before, as every copy of the preferences is cleaned', () => {
    const prefs = withHistory([
      { player: '  ' },
      { player: 'Anna', color: 'green', view: 'grid', sinceYears: 'x' },
    ]);
    expect(rememberPreparation(prefs, entry('New'))).toEqual([entry('New'), entry('Anna', { savedAt: 0 })]);
  });
});

describe('the filters sent', () => {
  const now = new Date(2026, 5, 1);
  it.each([
    [null, undefined],
    [0, 2026],
    [5, 2021],
  ])('years back %j give the first year %j', (years, year) => {
    expect(sinceYearOf(years, now)).toBe(year);
  });

  it('leave out an empty list of speeds', () => {
    expect(prepFilters(form(), now)).toEqual({
      player: ['Roca, Pau'],
      gameTypes: undefined,
      sinceYear: undefined,
    });
    expect(prepFilters(form({ gameTypes: ['blitz'] }), now).gameTypes).toEqual(['blitz']);
  });
});
