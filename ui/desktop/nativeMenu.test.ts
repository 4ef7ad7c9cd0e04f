import { describe, expect, it } from 'vitest';
import { buildSections, menuGroupsFor, type Viewer } from '../shell/nav';
import { buildNativeMenuSpec, menuAction } from './nativeMenu';

const t = (path: string) => `«${path}»`;
const user = { id: 7, username: 'anna', email: 'a@x' };

describe('native menu record', () => {
  it('signed out: no own application items and no groups', () => {
    const spec = buildNativeMenuSpec(t, null, true, [{ label: 'x', items: [] }]);
    expect(spec.app_items).toEqual([]);
    expect(spec.groups).toEqual([]);
    expect(Object.keys(spec.labels)).toHaveLength(20);
    expect(spec.edit_items).toEqual([
      { id: 'act:toggleAutocorrect', label: '«nativeMenu.autocorrect»', checked: true, sep: true },
    ]);
  });

  it('an administrator gets Administration before the separated sign-out', () => {
    const spec = buildNativeMenuSpec(t, { ...user, isSystemAdmin: true }, false, [], () => true);
    expect(spec.app_items.map((i) => [i.id, i.sep ?? false])).toEqual([
      ['nav:/settings', false],
      ['nav:/settings?section=account', false],
      ['nav:/admin', false],
      ['act:logout', true],
    ]);
    expect(spec.app_items[0]!.accel).toBe('CmdOrCtrl+,');
  });

  it.each([
    ['nav:/players', { navigate: '/players' }],
    ['nav:/settings?section=account', { navigate: '/settings?section=account' }],
    ['act:logout', { logout: true }],
    ['act:toggleAutocorrect', { toggleAutocorrect: true }],
    ['about', null],
    [42, null],
  ])('chosen %j → %j', (id, action) => {
    expect(menuAction(id)).toEqual(action);
  });
});

// The groups carry the texts of the interface language (Catalan here).
describe('navigation groups', () => {
  const viewer = (over: Partial<Viewer>): Viewer => ({
    user,
    isCoach: false,
    hasCoach: false,
    screenExists: () => true,
    ...over,
  });

  it('mirror the sections without the app section, with the visibility rules', () => {
    const groups = menuGroupsFor(buildSections(), viewer({}));
    expect(groups.map((g) => g.label)).toEqual(['Col·leccions', 'Entrenament', 'Competició']);
    expect(groups[1]!.items.map((i) => i.id)).toEqual([
      'nav:/training',
      'nav:/repertoire',
      'nav:/packs',
      'nav:/lessons',
      'nav:/play',
      'nav:/students',
    ]);
    const coach = menuGroupsFor(buildSections(), viewer({ isCoach: true }));
    expect(coach[1]!.items.map((i) => i.id)).toEqual([
      'nav:/training',
      'nav:/repertoire',
      'nav:/packs',
      'nav:/lessons',
      'nav:/play',
      'nav:/coach',
    ]);
    const student = menuGroupsFor(buildSections(), viewer({ hasCoach: true }));
    expect(student[1]!.items.map((i) => i.id)).toContain('nav:/assignments');
  });

  it('separates the recent collections and games under their headings', () => {
    const groups = menuGroupsFor(
      buildSections(
        [
          { id: '3', name: 'Sicilian' },
          { id: '4', name: 'French' },
        ],
        [{ id: '9', name: 'A - B' }],
      ),
      viewer({}),
    );
    expect(groups[0]!.items).toEqual([
      { id: 'nav:/', label: 'Totes les col·leccions' },
      { id: 'nav:/players', label: 'Jugadors' },
      { id: 'nav:/search', label: 'Cerca de partides' },
      { id: 'nav:/collections/3', label: 'Sicilian', sep: true },
      { id: 'nav:/collections/4', label: 'French' },
      { id: 'nav:/games/9', label: 'A - B', sep: true },
    ]);
  });
});

// Screens of later work are typed addresses only: no menu leads to them.
describe('screens not built yet', () => {
  const admin = { ...user, isSystemAdmin: true };
  const everyone: { viewer: Viewer; training: string[] }[] = [
    {
      viewer: { user: admin, isCoach: false, hasCoach: true },
      training: [
        'nav:/training',
        'nav:/repertoire',
        'nav:/packs',
        'nav:/lessons',
        'nav:/play',
        'nav:/assignments',
        'nav:/students',
      ],
    },
    {
      viewer: { user: admin, isCoach: true, hasCoach: false },
      training: ['nav:/training', 'nav:/repertoire', 'nav:/packs', 'nav:/lessons', 'nav:/play', 'nav:/coach'],
    },
  ];

  it.each(everyone)(
    'leave only built screens in the groups (coach: $viewer.isCoach)',
    ({ viewer, training }) => {
      const groups = menuGroupsFor(buildSections([{ id: '3', name: 'Sicilian' }]), viewer);
      expect(groups.map((g) => g.label)).toEqual(['Col·leccions', 'Entrenament', 'Competició']);
      expect(groups[0]!.items.map((i) => i.id)).toEqual([
        'nav:/',
        'nav:/players',
        'nav:/search',
        'nav:/collections/3',
      ]);
      expect(groups[1]!.items.map((i) => i.id)).toEqual(training);
      expect(groups[2]!.items.map((i) => i.id)).toEqual([
        'nav:/tables',
        'nav:/preparation',
        'nav:/ideas',
        'nav:/directe',
      ]);
    },
  );

  it('offer administration to administrators only, and list the built help pages', () => {
    const spec = buildNativeMenuSpec(t, admin, false, []);
    expect(spec.app_items.map((i) => i.id)).toEqual([
      'nav:/settings',
      'nav:/settings?section=account',
      'nav:/admin',
      'act:logout',
    ]);
    expect(buildNativeMenuSpec(t, user, false, []).app_items.map((i) => i.id)).not.toContain('nav:/admin');
    expect(spec.help_items.map((i) => i.id)).toEqual(['nav:/help', 'nav:/help/manual/shortcuts']);
  });
});
