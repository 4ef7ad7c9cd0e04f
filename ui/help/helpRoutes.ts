// Which section of the manual explains each screen: "?" in the header and F1 open it.
export interface ManualPlace {
  chapterId: string;
  sectionId?: string;
}

// First match wins; patterns are whole paths with `:param` segments, and may ask for query values
// (`?section=engine`) where one screen holds several subjects.
export const ROUTE_SECTIONS: readonly (readonly [pattern: string, place: ManualPlace])[] = [
  ['/', { chapterId: 'collections', sectionId: 'home' }],
  ['/collections/orvel', { chapterId: 'reference', sectionId: 'explorer' }],
  ['/collections/:id', { chapterId: 'collections', sectionId: 'gameList' }],
  ['/shared/lesson/:token', { chapterId: 'training', sectionId: 'lessons' }],
  ['/shared/video/:token', { chapterId: 'start', sectionId: 'help' }],
  ['/shared/:token', { chapterId: 'collections', sectionId: 'links' }],
  ['/games/:id', { chapterId: 'game', sectionId: 'moves' }],
  ['/tables', { chapterId: 'game', sectionId: 'board' }],
  ['/play', { chapterId: 'training', sectionId: 'play' }],
  ['/training', { chapterId: 'training', sectionId: 'plan' }],
  ['/training/goals', { chapterId: 'training', sectionId: 'goals' }],
  ['/training/zones/:zone', { chapterId: 'training', sectionId: 'plan' }],
  ['/training/endgames/:id', { chapterId: 'training', sectionId: 'drills' }],
  ['/training/tactics/:id', { chapterId: 'training', sectionId: 'drills' }],
  ['/training/calculation/:id', { chapterId: 'training', sectionId: 'drills' }],
  ['/training/strategy/:id', { chapterId: 'training', sectionId: 'drills' }],
  ['/training/random/:id', { chapterId: 'training', sectionId: 'random' }],
  ['/training/learn/:gameId', { chapterId: 'training', sectionId: 'trainer' }],
  // After every fixed /training/... path: a game id takes whatever is left.
  ['/training/:gameId', { chapterId: 'training', sectionId: 'trainer' }],
  ['/repertoire', { chapterId: 'training', sectionId: 'tasks' }],
  ['/review', { chapterId: 'training', sectionId: 'review' }],
  ['/packs', { chapterId: 'training', sectionId: 'packs' }],
  ['/lessons', { chapterId: 'training', sectionId: 'lessons' }],
  ['/lessons/:id', { chapterId: 'training', sectionId: 'lessons' }],
  ['/players', { chapterId: 'preparation', sectionId: 'players' }],
  ['/players/:id', { chapterId: 'preparation', sectionId: 'players' }],
  ['/preparation', { chapterId: 'preparation', sectionId: 'prep' }],
  ['/search', { chapterId: 'preparation', sectionId: 'search' }],
  ['/ideas', { chapterId: 'preparation', sectionId: 'ideas' }],
  ['/directe', { chapterId: 'preparation', sectionId: 'live' }],
  ['/directe/:provider/:roundId/:gameIndex', { chapterId: 'preparation', sectionId: 'live' }],
  ['/coach', { chapterId: 'coaching', sectionId: 'coach' }],
  ['/coach/students/:id', { chapterId: 'coaching', sectionId: 'coach' }],
  ['/students', { chapterId: 'coaching', sectionId: 'student' }],
  ['/join/:code', { chapterId: 'coaching', sectionId: 'student' }],
  ['/assignments', { chapterId: 'coaching', sectionId: 'assignments' }],
  ['/groups/:id', { chapterId: 'coaching', sectionId: 'groups' }],
  ['/class/:code', { chapterId: 'coaching', sectionId: 'class' }],
  ['/settings?section=engine', { chapterId: 'account', sectionId: 'engines' }],
  ['/settings?section=conn', { chapterId: 'apps', sectionId: 'desktop' }],
  ['/settings', { chapterId: 'account', sectionId: 'settings' }],
  ['/admin', { chapterId: 'account', sectionId: 'admin' }],
  ['/login', { chapterId: 'start', sectionId: 'account' }],
  ['/register', { chapterId: 'start', sectionId: 'account' }],
  ['/privacy', { chapterId: 'start', sectionId: 'account' }],
  ['/forgot-password', { chapterId: 'start', sectionId: 'account' }],
  ['/reset-password', { chapterId: 'start', sectionId: 'account' }],
  ['/verify-email', { chapterId: 'start', sectionId: 'account' }],
  ['/desktop-login', { chapterId: 'apps', sectionId: 'desktop' }],
  ['/onboarding', { chapterId: 'start', sectionId: 'welcome' }],
  ['/help/manual/shortcuts', { chapterId: 'shortcuts' }],
  ['/help/manual/:chapterId', { chapterId: 'start', sectionId: 'help' }],
  ['/help', { chapterId: 'start', sectionId: 'help' }],
];

function matchesPattern(pattern: string, route: string): boolean {
  const [patternPath = '', patternQuery = ''] = pattern.split('?');
  const [path = '', query = ''] = route.split('#')[0]!.split('?');
  const have = new URLSearchParams(query);
  for (const [key, value] of new URLSearchParams(patternQuery)) if (have.get(key) !== value) return false;
  if (patternPath === '/') return path === '/' || path === '';
  const want = patternPath.split('/');
  const got = path.replace(/\/+$/, '').split('/');
  return want.length === got.length && want.every((w, i) => w.startsWith(':') || w === got[i]);
}

// `route` is a path, with its query where the query chooses the subject.
export function manualPlaceFor(route: string): ManualPlace {
  const hit = ROUTE_SECTIONS.find(([pattern]) => matchesPattern(pattern, route));
  return hit ? hit[1] : { chapterId: 'start' };
}

export const manualPath = ({ chapterId, sectionId }: ManualPlace) =>
  `/help/manual/${chapterId}${sectionId ? `#${sectionId}` : ''}`;

export const helpPathFor = (route: string) => manualPath(manualPlaceFor(route));
