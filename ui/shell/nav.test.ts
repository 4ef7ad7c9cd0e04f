import { describe, expect, it } from 'vitest';
import {
  badgeText,
  buildSections,
  entryCount,
  screenExists,
  sectionCount,
  sectionVisible,
  type Viewer,
} from './nav';

describe('which routes lead to a built screen', () => {
  it.each([
    ['/', true],
    ['/collections/12', true],
    ['/games/7?fen=x', true],
    ['/settings?section=account', true],
    ['/training', true],
    ['/training/zones/white', true],
    ['/play?pos=kq_k-1', true],
    ['/training/learn/7', true],
    ['/training/7?review=3', true],
    ['/training/tactics/3', true],
    ['/training/random/3', true],
    ['/trainingx', true],
    ['/ideas?fen=x&moves=e2e4', true],
    ['/players/3', true],
    ['/preparation?player=x', true],
    ['/search?player=x', true],
    ['/tables?fen=x', true],
    ['/help/manual/shortcuts', true],
    ['/moderation', false],
    ['/admin?tab=users', true],
  ])('%s → %s', (route, built) => {
    expect(screenExists(route)).toBe(built);
  });
});

describe('sections', () => {
  const viewer: Viewer = { user: { id: 1, username: 'a', email: 'a@x' }, isCoach: true, hasCoach: true };

  it('show only those with an entry that leads somewhere', () => {
    const shown = buildSections()
      .filter((s) => sectionVisible(s, viewer))
      .map((s) => s.id);
    expect(shown).toEqual(['collections', 'training', 'competition', 'app']);
    const allBuilt = buildSections()
      .filter((s) => sectionVisible(s, { ...viewer, screenExists: () => true }))
      .map((s) => s.id);
    expect(allBuilt).toEqual(['collections', 'training', 'competition', 'app']);
  });
});

describe('coaching counts', () => {
  const counts = { assignments: 2, coaching: 1, groups: 4 };
  it.each([
    ['/assignments', 2],
    ['/students', 5],
    ['/coach', 4],
    ['/training', 0],
    [undefined, 0],
  ])('%s shows %i', (route, n) => {
    expect(entryCount(route, counts)).toBe(n);
  });

  it('add up over the entries the viewer sees', () => {
    const training = buildSections().find((s) => s.id === 'training')!;
    const user = { id: 1, username: 'a', email: 'a@x' };
    // A coach sees the dashboard, not My coach; a student with a coach sees My coach and Assignments.
    expect(sectionCount(training, { user, isCoach: true, hasCoach: false }, counts)).toBe(4);
    expect(sectionCount(training, { user, isCoach: false, hasCoach: true }, counts)).toBe(7);
    expect(sectionCount(training, { user, isCoach: false, hasCoach: false }, counts)).toBe(5);
  });

  it.each([
    [1, '1'],
    [99, '99'],
    [100, '99+'],
  ])('%i reads %s', (n, text) => {
    expect(badgeText(n)).toBe(text);
  });
});
