// Which section of the manual explains each screen: "?" in the header and F1 open it.
export interface ManualPlace {
  chapterId: string;
  sectionId?: string;
}

// First match wins; patterns are whole paths with `:param` segments.
export const ROUTE_SECTIONS: readonly (readonly [pattern: string, place: ManualPlace])[] = [
  ['/', { chapterId: 'collections', sectionId: 'home' }],
  ['/collections/orvel', { chapterId: 'reference', sectionId: 'explorer' }],
  ['/collections/:id', { chapterId: 'collections', sectionId: 'gameList' }],
  ['/games/:id', { chapterId: 'game', sectionId: 'moves' }],
  ['/tables', { chapterId: 'game', sectionId: 'board' }],
  ['/play', { chapterId: 'training', sectionId: 'play' }],
  ['/training', { chapterId: 'training', sectionId: 'plan' }],
  ['/training/goals', { chapterId: 'training', sectionId: 'goals' }],
  ['/training/zones/:zone', { chapterId: 'training', sectionId: 'plan' }],
  ['/repertoire', { chapterId: 'training', sectionId: 'tasks' }],
  ['/review', { chapterId: 'training', sectionId: 'review' }],
  ['/settings', { chapterId: 'account', sectionId: 'settings' }],
  ['/admin', { chapterId: 'account', sectionId: 'admin' }],
  ['/login', { chapterId: 'start', sectionId: 'account' }],
  ['/register', { chapterId: 'start', sectionId: 'account' }],
  ['/forgot-password', { chapterId: 'start', sectionId: 'account' }],
  ['/reset-password', { chapterId: 'start', sectionId: 'account' }],
  ['/verify-email', { chapterId: 'start', sectionId: 'account' }],
  ['/desktop-login', { chapterId: 'apps', sectionId: 'desktop' }],
  ['/onboarding', { chapterId: 'start', sectionId: 'welcome' }],
  ['/help/manual/shortcuts', { chapterId: 'shortcuts' }],
  ['/help/manual/:chapterId', { chapterId: 'start', sectionId: 'help' }],
  ['/help', { chapterId: 'start', sectionId: 'help' }],
];

function matchesPattern(pattern: string, path: string): boolean {
  const want = pattern.split('/');
  const have = path.replace(/\/+$/, '').split('/');
  if (pattern === '/') return path === '/' || path === '';
  return want.length === have.length && want.every((w, i) => w.startsWith(':') || w === have[i]);
}

export function manualPlaceFor(pathname: string): ManualPlace {
  const hit = ROUTE_SECTIONS.find(([pattern]) => matchesPattern(pattern, pathname));
  return hit ? hit[1] : { chapterId: 'start' };
}

export const manualPath = ({ chapterId, sectionId }: ManualPlace) =>
  `/help/manual/${chapterId}${sectionId ? `#${sectionId}` : ''}`;

export const helpPathFor = (pathname: string) => manualPath(manualPlaceFor(pathname));
