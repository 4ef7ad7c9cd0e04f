import { describe, expect, it } from 'vitest';
import {
  daysAgo,
  eventSummary,
  pointsText,
  readGameDate,
  recentResults,
  roundMark,
  standingsShown,
  type RecentGame,
  type StandingLine,
} from './recent';

describe('a player’s card', () => {
  it('shows up to six outcomes oldest first, and only from two on', () => {
    const newestFirst: RecentGame[] = ['win', 'draw', null, 'loss', 'win', 'win', 'draw', 'loss'].map(
      (o) => ({
        outcome: o as RecentGame['outcome'],
      }),
    );
    expect(recentResults(newestFirst)).toEqual(['½', '1', '1', '0', '½', '1']);
    expect(recentResults([{ outcome: 'win' }, { outcome: null }])).toEqual([]);
  });

  it.each([
    ['1', 'win'],
    ['+', 'win'],
    ['0', 'loss'],
    ['-', 'loss'],
    ['', 'pending'],
    [null, 'pending'],
    ['½', 'draw'],
    ['=', 'draw'],
  ])('reads the round result %j as %s', (result, mark) => {
    expect(roundMark(result)).toBe(mark);
  });

  it('counts the rounds played and names the pending round', () => {
    const event = {
      ongoing: true,
      totalRounds: 9,
      rounds: [
        { round: 1, opponent: 'A', result: '1' },
        { round: 2, opponent: 'B', result: '½' },
        { round: 3, opponent: 'C', result: '' },
      ],
    };
    expect(eventSummary(event)).toEqual({ played: 2, pendingRound: { n: 3, total: 9 } });
    expect(eventSummary({ ...event, ongoing: false }).pendingRound).toBeNull();
    expect(
      eventSummary({ ongoing: true, rounds: [{ round: 4, opponent: null, result: '' }] }).pendingRound,
    ).toBeNull();
  });

  it.each([
    ['2024.03.05', [2024, 2, 5]],
    ['2024-03-05', [2024, 2, 5]],
    ['2024/3/5', [2024, 2, 5]],
    ['2024.02.30', null],
    ['2024.??.??', null],
    ['', null],
  ])('reads the game date %j', (text, parts) => {
    const d = readGameDate(text);
    expect(d && [d.getFullYear(), d.getMonth(), d.getDate()]).toEqual(parts);
  });

  const now = new Date(2025, 0, 31, 18, 0);
  it.each([
    [new Date(2025, 0, 31, 1, 0), { unit: 'today' }],
    [new Date(2025, 0, 30, 23, 0), { unit: 'day', count: 1 }],
    [new Date(2025, 0, 18), { unit: 'day', count: 13 }],
    [new Date(2025, 0, 17), { unit: 'week', count: 2 }],
    [new Date(2024, 11, 3), { unit: 'week', count: 8 }],
    [new Date(2024, 11, 2), { unit: 'month', count: 1 }],
    [new Date(2023, 1, 2), { unit: 'month', count: 23 }],
    [new Date(2023, 1, 1), { unit: 'year', count: 1 }],
  ])('says how long ago %s was', (date, ago) => {
    expect(daysAgo(date, now)).toEqual(ago);
  });
});

describe('a tournament’s standings on the card', () => {
  const table: StandingLine[] = Array.from({ length: 9 }, (_, i) => ({ rank: i + 1, name: `P${i + 1}` }));
  const mark = (at: number) => table.map((l, i) => ({ ...l, me: i === at }));
  const names = (lines: StandingLine[]) => lines.map((l) => l.name);

  it.each([
    ['the player among the first lines', 2, ['P1', 'P2', 'P3', 'P4', 'P5'], false],
    ['the player just after them', 5, ['P1', 'P2', 'P3', 'P4', 'P5', 'P6'], false],
    ['the player far down, after a gap', 8, ['P1', 'P2', 'P3', 'P4', 'P5', 'P9'], true],
    ['the player not in the table', -1, ['P1', 'P2', 'P3', 'P4', 'P5'], false],
  ])('shows the first five and %s', (_what, at, shown, gap) => {
    const result = standingsShown(mark(at));
    expect(names(result.lines)).toEqual(shown);
    expect(result.gap).toBe(gap);
  });

  it('shows nothing without standings', () => {
    expect(standingsShown(undefined)).toEqual({ lines: [], gap: false });
  });

  it.each([
    [0, '0'],
    [0.5, '½'],
    [1, '1'],
    [1.5, '1½'],
    ['2.5', '2½'],
    [null, ''],
    ['x', ''],
  ])('writes %j points as %j', (points, text) => {
    expect(pointsText(points)).toBe(text);
  });
});
