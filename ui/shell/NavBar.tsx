// The navigation bar: the sections with their entries, the connection button and the account menu.
// It also publishes the sections to the native menu.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { NavLink, useLocation } from 'react-router-dom';
import { assignmentsApi, coachingApi, coachSharingApi } from '../core/api/coaching';
import { groupsApi } from '../core/api/groups';
import { useAuth } from '../core/AuthProvider';
import { usePrefs } from '../core/PrefsProvider';
import { isDesktop } from '../core/platform';
import { readKey } from '../core/storage';
import { useLanguage, useT } from '../core/i18n';
import { publishNativeMenuGroups } from '../desktop/nativeMenu';
import { useDismiss } from '../kit/Menu';
import { readRecent, recentChanges, subscribeRecent } from '../games/recent';
import { HelpButton } from '../help/HelpKey';
import { TodayBadge } from '../training/plan/TodayBadge';
import { TasksBadge } from '../training/tasks/TasksBadge';
import { ConnectionButton } from './ConnectionButton';
import { useSignOut } from './useSignOut';
import {
  badgeText,
  buildSections,
  entryCount,
  entryLabel,
  entryVisible,
  menuGroupsFor,
  sectionCount,
  sectionVisible,
  type PendingCounts,
  type Viewer,
} from './nav';
import { queryKeys } from '../core/queries';
import { hasAcceptedCoach, type Relation } from '../coaching/rules';

const countOf = (answer: unknown) => {
  const n = Number((answer as { count?: unknown } | undefined)?.count ?? 0);
  return Number.isFinite(n) && n > 0 ? n : 0;
};

// What waits for the user in coaching: open work, invitations to be someone's student, the groups'
// invitations and unread messages. The notifications stream refreshes each when it changes.
function usePendingCounts(userId: string | undefined): PendingCounts {
  const read = (key: readonly unknown[], fn: () => Promise<unknown>) => ({
    queryKey: key,
    queryFn: fn,
    enabled: !!userId,
    retry: false,
  });
  const assignments = useQuery(
    read(queryKeys.assignments.pendingCount(userId ?? ''), assignmentsApi.pendingCount),
  );
  const coaching = useQuery(
    read(queryKeys.coaching.pendingCount(userId ?? ''), coachSharingApi.pendingCount),
  );
  const groups = useQuery(read(queryKeys.groups.pendingCount(userId ?? ''), groupsApi.pendingCount));
  return {
    assignments: countOf(assignments.data),
    coaching: countOf(coaching.data),
    groups: countOf(groups.data),
  };
}

// The student side of a coaching relation (the user's own `role` in it), or work waiting from a coach.
function useHasCoach(userId: string | undefined, isCoach: boolean, openWork: number): boolean {
  const relations = useQuery({
    queryKey: queryKeys.coaching.relations(userId),
    queryFn: () => coachingApi.relations() as Promise<unknown>,
    enabled: !!userId && !isCoach,
    retry: false,
  });
  const list = Array.isArray(relations.data) ? (relations.data as Relation[]) : [];
  return hasAcceptedCoach(list) || openWork > 0;
}

function Badge({ count, testId }: { count: number; testId: string }) {
  return count > 0 ? (
    <span className="vk-nav-count" data-testid={testId}>
      {badgeText(count)}
    </span>
  ) : null;
}

export function NavBar() {
  const t = useT();
  const language = useLanguage();
  const { user } = useAuth();
  const { prefs } = usePrefs();
  const signOut = useSignOut();
  const location = useLocation();
  // A menu stays open only on the page where it was opened.
  const [openAt, setOpenAt] = useState<{ id: string; at: string } | null>(null);
  const open = openAt?.at === location.key ? openAt.id : null;
  const setOpen = (id: string | null) => setOpenAt(id ? { id, at: location.key } : null);
  // Escape, a press elsewhere or a dialog taking the focus closes the open menu.
  const sectionsBox = useRef<HTMLUListElement>(null);
  useDismiss(sectionsBox, open !== null, () => setOpenAt(null), { onFocusLeaving: true });
  const counts = usePendingCounts(user ? String(user.id) : undefined);
  const hasCoach = useHasCoach(user ? String(user.id) : undefined, prefs.isCoach, counts.assignments);
  const viewer: Viewer = useMemo(
    () => ({ user, isCoach: prefs.isCoach, hasCoach }),
    [user, prefs.isCoach, hasCoach],
  );
  const recentVersion = useSyncExternalStore(subscribeRecent, recentChanges);
  const sections = useMemo(
    () => buildSections(readRecent('collections'), readRecent('games')),
    // The recent lists are read again when a page records one and on every navigation (signing in
    // or out clears them).
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [location.pathname, recentVersion],
  );

  useEffect(() => {
    if (!user) return;
    publishNativeMenuGroups(menuGroupsFor(sections, viewer));
    return () => publishNativeMenuGroups([]);
  }, [user, sections, viewer, language]);

  const showConnection = isDesktop() && (location.pathname === '/' || readKey('localBackendFailed') === '1');
  if (!user)
    return (
      <header className="vk-nav vk-nav-bare">
        <span className="vk-brand">Vesklar</span>
        {showConnection && <ConnectionButton />}
        <HelpButton />
      </header>
    );

  return (
    <header className="vk-nav">
      <NavLink to="/" className="vk-brand">
        Vesklar
      </NavLink>
      <nav aria-label={t('nav.main')}>
        <ul className="vk-sections" ref={sectionsBox}>
          {sections
            .filter((s) => sectionVisible(s, viewer))
            .map((s) => (
              <li key={s.id} className="vk-section">
                <button
                  type="button"
                  aria-expanded={open === s.id}
                  data-testid={`nav-${s.id}`}
                  onClick={() => setOpen(open === s.id ? null : s.id)}
                >
                  {t(s.titleKey)}
                  <Badge count={sectionCount(s, viewer, counts)} testId={`nav-count-${s.id}`} />
                </button>
                {open === s.id && (
                  <ul className="vk-menu">
                    {s.entries
                      .filter((e) => entryVisible(e, viewer))
                      .map((e) => (
                        <li
                          key={e.route ?? e.titleKey}
                          className={e.headingKey ? 'vk-menu-group' : undefined}
                        >
                          {e.headingKey && <span className="vk-menu-heading">{t(e.headingKey)}</span>}
                          {e.route ? (
                            <NavLink to={e.route}>
                              {entryLabel(e)}
                              <Badge count={entryCount(e.route, counts)} testId={`nav-count-${e.route}`} />
                            </NavLink>
                          ) : (
                            <span className="vk-muted">{entryLabel(e)}</span>
                          )}
                        </li>
                      ))}
                    {s.id === 'app' && (
                      <li>
                        <button type="button" className="vk-link" data-testid="logout" onClick={signOut}>
                          {t('nav.logout')}
                        </button>
                      </li>
                    )}
                  </ul>
                )}
              </li>
            ))}
        </ul>
      </nav>
      <span className="vk-spacer" />
      {showConnection && <ConnectionButton />}
      <TasksBadge />
      <TodayBadge />
      <HelpButton />
      <span className="vk-user" data-testid="current-user">
        {user.displayName || user.username}
      </span>
    </header>
  );
}
