import { describe, expect, it } from 'vitest';
import {
  activitySummary,
  assignmentBody,
  canAssign,
  cardLink,
  defaultTitle,
  emptyDraft,
  fenAccepted,
  gameIdFromLink,
  hasAcceptedCoach,
  inviteCodeFrom,
  inviteLink,
  isOverdue,
  shareableWarnings,
  spacedCode,
  type AccessWarning,
  type Draft,
  type Relation,
} from './rules';

describe('gameIdFromLink', () => {
  it.each([
    ['123', '123'],
    [' 123 ', '123'],
    ['https://vesklar.app/games/123', '123'],
    ['/games/123?node=7', '123'],
    ['vesklar://app/games/123#moves', '123'],
    ['http://localhost:5173/collections/4/games/123/', '123'],
    ['abc', null],
    ['/games/abc', null],
    ['/games/12x', null],
    ['/mygames/123', null],
    ['', null],
  ])('%s gives %s', (text, id) => {
    expect(gameIdFromLink(text)).toBe(id);
  });
});

describe('isOverdue', () => {
  // 14 December, 09:30 local time.
  const now = new Date(2026, 11, 14, 9, 30);
  it.each([
    ['open, due yesterday', { status: 'open', dueDate: '2026-12-13' }, true],
    ['open, due today', { status: 'open', dueDate: '2026-12-14' }, false],
    ['open, due tomorrow', { status: 'open', dueDate: '2026-12-15' }, false],
    ['open, no date', { status: 'open', dueDate: null }, false],
    ['done, due yesterday', { status: 'done', dueDate: '2026-12-13' }, false],
    ['cancelled, due last year', { status: 'cancelled', dueDate: '2025-01-01' }, false],
  ] as const)('%s', (_, a, overdue) => {
    expect(isOverdue(a, now)).toBe(overdue);
  });
  it('counts days as the user lives them: just after midnight yesterday is already past', () => {
    expect(isOverdue({ status: 'open', dueDate: '2026-12-13' }, new Date(2026, 11, 14, 0, 1))).toBe(true);
    expect(isOverdue({ status: 'open', dueDate: '2026-12-13' }, new Date(2026, 11, 13, 23, 59))).toBe(false);
  });
});

describe('the assignment dialog', () => {
  const fenValid = (fen: string) => fen.split(' ').length === 6;
  const draft = (fields: Partial<Draft>): Draft => ({ ...emptyDraft(), studentIds: ['7'], ...fields });
  it.each([
    ['free text', draft({}), 'Play', true],
    ['no title', draft({}), '  ', false],
    ['no recipients', draft({ studentIds: [] }), 'Play', false],
    ['a group instead of students', draft({ studentIds: [], groupId: '3' }), 'Play', true],
    ['a collection without one chosen', draft({ kind: 'collection' }), 'Study', false],
    ['a collection', draft({ kind: 'collection', collectionId: '9' }), 'Study', true],
    ['a game by link', draft({ kind: 'game', gameLink: 'https://x/games/55?a=1' }), 'Look', true],
    ['a game by a bad link', draft({ kind: 'game', gameLink: 'game fifty-five' }), 'Look', false],
    ['a position', draft({ kind: 'position', fen: '8/8/8/8/8/8/8/K6k w - - 0 1' }), 'Solve', true],
    ['a position that is not one', draft({ kind: 'position', fen: 'nonsense' }), 'Solve', false],
    ['a lesson', draft({ kind: 'lesson', lessonSlug: 'rook-endings' }), 'Watch', true],
    ['a lesson slug with spaces', draft({ kind: 'lesson', lessonSlug: 'rook endings' }), 'Watch', false],
  ])('%s: assign enabled = %s', (_, d, title, enabled) => {
    expect(canAssign(d, title, fenValid)).toBe(enabled);
  });

  it('sends trimmed texts, null for empty notes and dates, and only the kind’s target', () => {
    const d = draft({ kind: 'game', gameLink: '/games/55', notes: '  ', collectionId: '9', fen: 'x' });
    expect(assignmentBody(d, '  Look at it  ')).toEqual({
      kind: 'game',
      title: 'Look at it',
      notes: null,
      dueDate: null,
      studentIds: ['7'],
      gameId: '55',
    });
    expect(assignmentBody(draft({ groupId: '3', dueDate: '2030-01-31' }), 'x')).toMatchObject({
      groupId: '3',
      dueDate: '2030-01-31',
    });
    expect(assignmentBody(draft({ groupId: '3' }), 'x')).not.toHaveProperty('studentIds');
  });

  it('fills default titles for lessons and repertoires only', () => {
    const text = (key: string, vars: Record<string, string>) => `${key}:${Object.values(vars).join()}`;
    expect(defaultTitle({ kind: 'lesson' }, { lesson: 'Rooks' }, text)).toBe(
      'coaching.assign.lessonTitle:Rooks',
    );
    expect(defaultTitle({ kind: 'repertoire' }, { collection: 'e4' }, text)).toBe(
      'coaching.assign.repertoireTitle:e4',
    );
    expect(defaultTitle({ kind: 'collection' }, { collection: 'e4' }, text)).toBe('');
    expect(defaultTitle({ kind: 'repertoire' }, {}, text)).toBe('');
  });

  it('offers "Share it now" only for students reached through a relation, on collection work', () => {
    const warnings: AccessWarning[] = [
      { code: 'no_access', userId: '7', name: 'Ana', relationId: '70' },
      { code: 'no_access', userId: '8', name: 'Ben', relationId: null },
    ];
    expect(
      shareableWarnings({ kind: 'collection', groupId: null }, warnings, true).map((w) => w.name),
    ).toEqual(['Ana']);
    expect(shareableWarnings({ kind: 'collection', groupId: null }, warnings, false)).toEqual([]);
    expect(shareableWarnings({ kind: 'collection', groupId: '3' }, warnings, true)).toEqual([]);
    expect(shareableWarnings({ kind: 'game', groupId: null }, warnings, true)).toEqual([]);
  });
});

it('a coach is had through an accepted relation in which one is the student', () => {
  const r = (role: Relation['role'], status: Relation['status']): Relation => ({
    id: '1',
    otherId: '2',
    otherName: 'X',
    role,
    status,
  });
  expect(hasAcceptedCoach([r('student', 'accepted')])).toBe(true);
  expect(hasAcceptedCoach([r('student', 'pending')])).toBe(false);
  expect(hasAcceptedCoach([r('coach', 'accepted')])).toBe(false);
});

describe('invitation codes', () => {
  it.each([
    ['K7PMQXD3', 'K7PMQXD3'],
    ['k7pm-qxd3', 'K7PMQXD3'],
    [' K7PM QXD3 ', 'K7PMQXD3'],
    ['https://vesklar.example/join/K7PMQXD3', 'K7PMQXD3'],
    ['http://127.0.0.1:3299/join/k7pm-qxd3?from=mail', 'K7PMQXD3'],
    ['https://vesklar.example/join/K7PMQXD3/', 'K7PMQXD3'],
    ['K7PMQXD', null],
    ['K7PMQXD30', null],
    ['K7PMQXDO', null],
    ['K7PMQXD1', null],
    ['https://vesklar.example/games/12', null],
    ['', null],
  ])('%s → %s', (text, code) => {
    expect(inviteCodeFrom(text)).toBe(code);
  });

  it('links on the given server and reads back', () => {
    const link = inviteLink('https://vesklar.example/', 'K7PMQXD3');
    expect(link).toBe('https://vesklar.example/join/K7PMQXD3');
    expect(inviteCodeFrom(link)).toBe('K7PMQXD3');
    expect(spacedCode('K7PMQXD3')).toBe('K7PM-QXD3');
  });
});

describe("a student's activity", () => {
  it('counts the days of the last 30 and the units of the year', () => {
    const now = new Date(2026, 2, 31, 10); // 31 March
    const days = [
      { date: '2025-04-02', count: 5 },
      { date: '2026-03-01', count: 3 }, // 31 days back: outside the 30
      { date: '2026-03-02', count: 4 }, // the 30th day back
      { date: '2026-03-20', count: 0 },
      { date: '2026-03-31', count: 2 },
    ];
    expect(activitySummary(days, now)).toEqual({ daysLast30: 2, unitsLastYear: 14 });
    expect(activitySummary([], now)).toEqual({ daysLast30: 0, unitsLastYear: 0 });
  });
});

describe('link cards', () => {
  it.each([
    ['/games/12', '/games/12'],
    ['/lessons/rook-endings?t=30', '/lessons/rook-endings?t=30'],
    ['//evil.example/x', null],
    ['https://evil.example', null],
    ['javascript:alert(1)', null],
    ['/games/../admin', null],
    ['/a\\b', null],
    ['/x y', null],
    ['/', null],
    ['', null],
  ])('%s → %s', (path, shown) => {
    expect(cardLink(path)).toBe(shown);
  });
});

describe('a FEN typed before the chess core is ready', () => {
  const throwing = () => {
    throw new Error('chess core not loaded');
  };
  it('is not accepted, and the check is not called', () => {
    expect(fenAccepted(false, '8/8/8/4k3/8/8/4P3/4K3 w - - 0 1', throwing)).toBe(false);
  });
  it.each([
    ['8/8/8/4k3/8/8/4P3/4K3 w - - 0 1', true],
    ['   ', false],
  ])('%s once ready → %s', (fen, ok) => {
    expect(fenAccepted(true, fen, () => ({ ok: true }))).toBe(ok);
  });
});
