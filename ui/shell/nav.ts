// The navigation: sections and their entries, who may see each entry, and the native menu groups
// the navigation bar publishes.
import type { User } from '../core/api/auth';
import { t } from '../core/i18n';

export type Audience = 'all' | 'students' | 'coaches' | 'admins' | 'needsCoach';

// Screens of later work. Typing their address shows an honest "not available yet" page, but no menu
// entry or link leads there until the screen is built: take its route out of this list then.
export const PENDING_SCREENS: readonly (readonly [route: string, titleKey: string])[] = [
  ['/moderation', 'help.reportProblem'],
];

export type ScreenExists = (route: string) => boolean;

// Whether a route (with or without its query) leads to a built screen.
export const screenExists: ScreenExists = (route) => {
  const path = route.split(/[?#]/)[0]!;
  return !PENDING_SCREENS.some(([p]) => path === p || path.startsWith(`${p}/`));
};

export interface NavEntry {
  route?: string;
  titleKey?: string;
  label?: string;
  audience?: Audience;
  column?: number;
  headingKey?: string;
}

export interface NavSection {
  id: string;
  titleKey: string;
  audience?: 'all' | 'coaches' | 'admins';
  entries: NavEntry[];
}

export interface Viewer {
  user: User | null;
  isCoach: boolean;
  hasCoach: boolean;
  // Which screens are built; the real list unless a test says otherwise.
  screenExists?: ScreenExists;
}

export interface RecentItem {
  id: string;
  name: string;
}

// Recent items fill a column of their own, headed by its first entry.
function recentEntries(items: RecentItem[], base: string, column: number, headingKey: string): NavEntry[] {
  return items.map((item, i) => ({
    route: `${base}/${item.id}`,
    label: item.name,
    column,
    headingKey: i === 0 ? headingKey : undefined,
  }));
}

export function buildSections(
  recentCollections: RecentItem[] = [],
  recentGames: RecentItem[] = [],
): NavSection[] {
  return [
    {
      id: 'collections',
      titleKey: 'nav.menu.collections',
      entries: [
        { route: '/', titleKey: 'nav.menu.allCollections' },
        { route: '/players', titleKey: 'nav.menu.players' },
        { route: '/search', titleKey: 'nav.menu.searchGames' },
        ...recentEntries(recentCollections, '/collections', 1, 'nav.menu.recentCollections'),
        ...recentEntries(recentGames, '/games', 2, 'nav.menu.recentGames'),
      ],
    },
    {
      id: 'training',
      titleKey: 'nav.menu.training',
      entries: [
        { route: '/training', titleKey: 'nav.menu.trainingDashboard' },
        { route: '/repertoire', titleKey: 'nav.menu.repertoireTasks' },
        { route: '/packs', titleKey: 'nav.menu.packs' },
        { route: '/lessons', titleKey: 'nav.menu.lessons' },
        { route: '/play', titleKey: 'nav.menu.playEngine' },
        { route: '/assignments', titleKey: 'nav.menu.assignments', audience: 'needsCoach' },
        { route: '/students', titleKey: 'nav.menu.myCoach', audience: 'students' },
        { route: '/coach', titleKey: 'nav.menu.coachDashboard', audience: 'coaches' },
      ],
    },
    {
      id: 'competition',
      titleKey: 'nav.menu.competition',
      entries: [
        { route: '/tables', titleKey: 'nav.menu.analysisBoard' },
        { route: '/preparation', titleKey: 'nav.menu.opponentPrep' },
        { route: '/ideas', titleKey: 'nav.menu.ideas' },
        { route: '/directe', titleKey: 'nav.menu.followedPlayers' },
      ],
    },
    {
      id: 'app',
      titleKey: 'nav.menu.app',
      entries: [
        { route: '/settings', titleKey: 'nativeMenu.settings' },
        { route: '/settings?section=account', titleKey: 'nav.menu.account' },
        { route: '/admin', titleKey: 'nav.menu.admin', audience: 'admins' },
        { route: '/help', titleKey: 'nativeMenu.helpCenter' },
        { route: '/help/manual/shortcuts', titleKey: 'nav.menu.shortcuts_t' },
      ],
    },
  ];
}

export function entryVisible(entry: NavEntry, viewer: Viewer): boolean {
  if (entry.route && !(viewer.screenExists ?? screenExists)(entry.route)) return false;
  switch (entry.audience ?? 'all') {
    case 'students':
      return !viewer.isCoach;
    case 'coaches':
      return viewer.isCoach;
    case 'admins':
      return !!viewer.user?.isSystemAdmin;
    case 'needsCoach':
      return viewer.hasCoach;
    default:
      return true;
  }
}

// A section shows when its audience may see it and at least one of its entries leads somewhere.
export function sectionVisible(section: NavSection, viewer: Viewer): boolean {
  if (section.audience === 'coaches' && !viewer.isCoach) return false;
  if (section.audience === 'admins' && !viewer.user?.isSystemAdmin) return false;
  return section.entries.some((e) => e.route && entryVisible(e, viewer));
}

// What waits for the user behind the coaching entries.
export interface PendingCounts {
  assignments: number;
  coaching: number;
  groups: number;
}

// The number shown beside an entry: open work on Assignments; coaching invitations and the groups'
// invitations and unread messages on My coach; the groups' on the coach's dashboard.
export function entryCount(route: string | undefined, counts: PendingCounts): number {
  switch (route) {
    case '/assignments':
      return counts.assignments;
    case '/students':
      return counts.coaching + counts.groups;
    case '/coach':
      return counts.groups;
    default:
      return 0;
  }
}

// A section's number: the sum over the entries the viewer sees.
export const sectionCount = (section: NavSection, viewer: Viewer, counts: PendingCounts) =>
  section.entries
    .filter((e) => entryVisible(e, viewer))
    .reduce((sum, e) => sum + entryCount(e.route, counts), 0);

// A count as a badge shows it.
export const badgeText = (n: number) => (n > 99 ? '99+' : String(n));

export const entryLabel = (e: NavEntry) => e.label ?? (e.titleKey ? t(e.titleKey) : '');

export interface NativeMenuItem {
  id: string;
  label: string;
  accel?: string;
  sep?: boolean;
  checked?: boolean;
}
export interface NativeMenuGroup {
  label: string;
  items: NativeMenuItem[];
}

export function menuGroupsFor(sections: NavSection[], viewer: Viewer): NativeMenuGroup[] {
  return sections
    .filter((s) => s.id !== 'app' && sectionVisible(s, viewer))
    .map((s) => {
      let column = 0;
      const items: NativeMenuItem[] = [];
      for (const e of s.entries) {
        if (!e.route || !entryVisible(e, viewer)) continue;
        const laterColumn = (e.column ?? 0) > column;
        column = Math.max(column, e.column ?? 0);
        items.push({
          id: `nav:${e.route}`,
          label: entryLabel(e),
          ...(laterColumn || e.headingKey ? { sep: true } : {}),
        });
      }
      return { label: t(s.titleKey), items };
    });
}
