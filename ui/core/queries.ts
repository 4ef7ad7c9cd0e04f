// Every query key of the interface, built here only, so that a read, the change that refreshes it and
// the notification that names it always agree; and the reads several screen families share.
import { queryOptions } from '@tanstack/react-query';
import { moveTagsApi } from './api/tags';

export const queryKeys = {
  collections: {
    list: ['collections'] as const,
    one: (id: string) => ['collection', id] as const,
    games: (id: string) => ['games', id] as const,
    // Prefixes of every collection's reads.
    anyOne: ['collection'] as const,
    anyGames: ['games'] as const,
    anyImports: ['imports'] as const,
    gamesPage: (id: string, q: Record<string, string | number | boolean>) => ['games', id, q] as const,
    // Every live game of the collection by id, as the drills go through it.
    allGames: (id: string) => ['games', id, 'all'] as const,
    // The merged tree of the collection's games, or of some of them; refreshed with its games.
    gamesTree: (id: string, gameIds: readonly string[] | null) => ['games', id, 'tree', gameIds] as const,
    imports: (id: string) => ['imports', id] as const,
    access: (id: string) => ['collection', id, 'access'] as const,
    tags: ['collection-tags'] as const,
    orvel: ['orvel-collection'] as const,
    cloudIds: (ids: string[]) => ['cloud-collection-ids', ids] as const,
  },
  game: {
    // Prefix of every game's reads.
    any: ['game'] as const,
    one: (id: string) => ['game', id] as const,
    moves: (id: string) => ['game', id, 'moves'] as const,
    history: (id: string) => ['game', id, 'history'] as const,
    selfReview: (id: string) => ['game', id, 'selfReview'] as const,
    tournament: (id: string) => ['game', id, 'tournament'] as const,
    // A game of the shared archive read from its PGN: the record and the moves at once.
    archive: (id: string) => ['game', id, 'archive'] as const,
    // A game shared by link, read by its token without a session.
    sharedLink: (token: string) => ['game', 'shared-link', token] as const,
  },
  importLog: (id: string | number) => ['import-log', String(id)] as const,
  // The cloud's collections as the local server lists them (synchronisation states).
  sync: { cloudList: ['sync', 'cloud-list'] as const },
  // The live page's boards and cards for the followed entries (by key), and the player search.
  live: {
    boards: (keys: readonly string[]) => ['directe', 'boards', keys] as const,
    recent: (keys: readonly string[]) => ['directe', 'recent', keys] as const,
    playerIndex: (q: string) => ['players', 'index', q] as const,
  },
  moveTags: ['move-tags'] as const,
  groups: {
    all: ['groups'] as const,
    list: ['groups', 'list'] as const,
    invites: ['groups', 'invites'] as const,
    pendingCount: (userId: string | number) => ['groups', 'pending-count', String(userId)] as const,
    one: (groupId: string) => ['groups', groupId] as const,
    messages: (groupId: string) => ['groups', groupId, 'messages'] as const,
    homework: (groupId: string) => ['groups', groupId, 'homework'] as const,
    shared: (groupId: string) => ['groups', groupId, 'shared'] as const,
    avatar: (groupId: string, userId: string) => ['groups', groupId, 'avatar', userId] as const,
  },
  coaching: {
    relations: (userId?: string | number) =>
      userId === undefined
        ? (['coaching', 'relations'] as const)
        : (['coaching', 'relations', String(userId)] as const),
    // Under the relations' key: whatever refreshes the relations refreshes the count of invitations.
    pendingCount: (userId: string | number) =>
      ['coaching', 'relations', 'pending-count', String(userId)] as const,
    inbox: ['coaching', 'notices', 'inbox'] as const,
    notices: ['coaching', 'notices', 'mine'] as const,
    inviteCode: ['coaching', 'invite-code'] as const,
    student: (studentId: string) => ['coaching', 'student', studentId] as const,
    studentReview: (studentId: string, reviewId: string) =>
      ['coaching', 'student', studentId, 'review', reviewId] as const,
    invitation: (code: string) => ['coaching', 'invitation', code] as const,
    shareable: ['coaching', 'shareable'] as const,
    all: ['coaching'] as const,
  },
  assignments: {
    all: ['assignments'] as const,
    pendingCount: (userId: string | number) => ['assignments', 'pending-count', String(userId)] as const,
    list: (role: string, status: string) => ['assignments', 'list', role, status] as const,
  },
  training: {
    today: ['training', 'today'] as const,
    goalsLog: ['training', 'goals-log'] as const,
    overview: ['training', 'overview'] as const,
    activity: ['training', 'activity'] as const,
    // A collection's games' training records (its list's status column).
    collection: (id: string) => ['training', 'collection', id] as const,
    game: (id: string) => ['training', 'game', id] as const,
    // The result dialog's next game of the collection after this one.
    nextInCollection: (collectionId: string | null, gameId: string) =>
      ['training', 'next-in-collection', collectionId, gameId] as const,
  },
  lessons: {
    list: (collectionId: string) => ['lessons', collectionId] as const,
    given: () => ['lessons', 'given'] as const,
    one: (id: string) => ['lesson', id] as const,
    audio: (id: string) => ['lesson', id, 'audio'] as const,
    access: (id: string) => ['lesson', id, 'access'] as const,
    // The games an editor may put on a lesson's board.
    games: (collectionId: string) => ['lessons', collectionId, 'games'] as const,
    shared: (token: string) => ['shared-lesson', token] as const,
    sharedAudio: (token: string) => ['shared-lesson', token, 'audio'] as const,
  },
  helpMedia: {
    pictures: (base: string) => ['help-media', 'pictures', base] as const,
    videos: (base: string) => ['help-media', 'videos', base] as const,
    shared: (token: string) => ['shared-video', token] as const,
  },
  // Every read of the tasks: a change refreshes them all.
  repertoireTasks: ['repertoire-tasks'] as const,
  repertoireTask: (id: string | null) => ['repertoire-tasks', id] as const,
  repertoireTaskList: (view: { status: string; sort: string; dir: string }) =>
    ['repertoire-tasks', 'list', view.status, view.sort, view.dir] as const,
  // Every list of tasks, whatever its filter and order.
  repertoireTaskLists: ['repertoire-tasks', 'list'] as const,
  repertoireTaskCount: ['repertoire-tasks', 'count'] as const,
  onlineAutoImport: ['online-auto-import'] as const,
  // The player pages, the preparation against an opponent and the game search.
  players: {
    all: ['players'] as const,
    list: (q: object) => ['players', 'list', q] as const,
    one: (id: string) => ['players', 'one', id] as const,
    report: (id: string) => ['players', 'report', id] as const,
    fideHistory: (fideId: string) => ['players', 'fide-history', fideId] as const,
    headToHead: (a: string, b: string) => ['players', 'head-to-head', a, b] as const,
    // The local collections the cloud's player pages cannot count.
    unsynced: ['players', 'unsynced'] as const,
  },
  preparation: (what: string, q: object) => ['preparation', what, q] as const,
  searchGames: (q: object) => ['search', 'games', q] as const,
  ideas: {
    list: ['ideas', 'list'] as const,
    options: ['ideas', 'options'] as const,
    all: ['ideas'] as const,
  },
  packs: {
    starters: (lang: string) => ['packs', 'starters', lang] as const,
    exercises: ['packs', 'exercises'] as const,
    all: ['packs'] as const,
  },
  engines: {
    status: ['engineStatus'] as const,
    linked: ['linkedEngines'] as const,
    detected: ['detectedEngines'] as const,
    provider: ['engineProvider'] as const,
    linkCode: (server: string) => ['engineLinkCode', server] as const,
    shares: ['engineShares'] as const,
    shareGroups: ['engineShareGroups'] as const,
    cloudEval: (fen: string) => ['lichessCloudEval', fen] as const,
  },
  admin: {
    stats: ['admin', 'stats'] as const,
    users: (q: object) => ['admin', 'users', q] as const,
    collections: (q: object) => ['admin', 'collections', q] as const,
    reports: (q: object) => ['admin', 'reports', q] as const,
    actions: (q: object) => ['admin', 'actions', q] as const,
    // Every read of the screen: a change refreshes them all.
    all: ['admin'] as const,
  },
  blockedUsers: ['moderation', 'blocks'] as const,
  positions: {
    stats: (filters: object) => ['positions', 'stats', filters] as const,
    games: (filters: object) => ['positions', 'games', filters] as const,
    repertoire: (fen: string) => ['positions', 'repertoire', fen] as const,
    lichess: (fen: string) => ['lichessExplorer', fen] as const,
  },
};

// The user's move tags: the move menus, the collection's filter and the settings section.
export const moveTagsRead = queryOptions({
  queryKey: queryKeys.moveTags,
  queryFn: async () => (await moveTagsApi.list()) ?? [],
  staleTime: 60_000,
});
