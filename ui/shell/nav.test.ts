import { describe, expect, it } from 'vitest';
import { buildSections, screenExists, sectionVisible, type Viewer } from './nav';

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
    ['/ideas?fen=x&moves=e2e4', false],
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
