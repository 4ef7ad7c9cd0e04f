// The coaching screens' rules, apart from the components that draw them: relations as the caller sees
// them, the assignment dialog's target rules and default titles, overdue work, group progress.

export type Role = 'coach' | 'student';
export interface Relation {
  id: string;
  otherId: string;
  otherName: string;
  otherUsername?: string;
  role: Role;
  status: 'pending' | 'accepted';
}

export type AssignmentKind = 'lesson' | 'repertoire' | 'collection' | 'game' | 'position' | 'free';
// The order the dialog offers them in.
export const KINDS: readonly AssignmentKind[] = [
  'lesson',
  'repertoire',
  'collection',
  'game',
  'position',
  'free',
];

export interface Assignment {
  id: string;
  kind: AssignmentKind;
  title: string;
  notes: string | null;
  dueDate: string | null;
  status: 'open' | 'done' | 'cancelled';
  coachId: string;
  coachName: string;
  studentId: string;
  studentName: string;
  groupId: string | null;
  groupName: string | null;
  completedAt: string | null;
  studentNote: string | null;
  collection: { id: string; name: string } | null;
  game: { id: string; white?: string; black?: string } | null;
  fen: string | null;
  lessonSlug: string | null;
}

export interface AccessWarning {
  code: string;
  userId: string;
  name: string;
  relationId: string | null;
}

// My students: the other parties of relations in which I am the coach; my coaches the other way.
export const studentsOf = (relations: Relation[]) => relations.filter((r) => r.role === 'coach');
export const coachesOf = (relations: Relation[]) => relations.filter((r) => r.role === 'student');
// Whether the user has a coach: an accepted relation in which they are the student.
export const hasAcceptedCoach = (relations: Relation[]) =>
  relations.some((r) => r.role === 'student' && r.status === 'accepted');

// A game given as its id or as any link holding `games/` and digits; null for anything else.
export function gameIdFromLink(text: string): string | null {
  const value = text.trim();
  if (/^\d+$/.test(value)) return value;
  const match = /(?:^|\/)games\/(\d+)(?=$|[/?#])/.exec(value);
  return match ? match[1]! : null;
}

// Today's date at 00:00 local time as YYYY-MM-DD.
export function localDay(now: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

// Open work whose due date is before today (the user's own day) is overdue; done work never is.
export function isOverdue(a: Pick<Assignment, 'status' | 'dueDate'>, now: Date): boolean {
  return a.status === 'open' && !!a.dueDate && a.dueDate < localDay(now);
}

export interface Draft {
  kind: AssignmentKind;
  title: string;
  notes: string;
  dueDate: string;
  studentIds: string[];
  groupId: string | null;
  collectionId: string | null;
  lessonSlug: string;
  gameLink: string;
  fen: string;
}

export const emptyDraft = (): Draft => ({
  kind: 'free',
  title: '',
  notes: '',
  dueDate: '',
  studentIds: [],
  groupId: null,
  collectionId: null,
  lessonSlug: '',
  gameLink: '',
  fen: '',
});

// Whether the draft names its kind's target; `fenValid` is the rules component's verdict.
export function targetValid(d: Draft, fenValid: (fen: string) => boolean): boolean {
  switch (d.kind) {
    case 'collection':
    case 'repertoire':
      return !!d.collectionId;
    case 'lesson':
      return /^[a-z0-9-]+$/.test(d.lessonSlug.trim());
    case 'game':
      return gameIdFromLink(d.gameLink) !== null;
    case 'position':
      return fenValid(d.fen.trim());
    case 'free':
      return true;
  }
}

// The title a work gets when none is written: for a lesson and a repertoire only.
export function defaultTitle(
  d: Pick<Draft, 'kind'>,
  names: { lesson?: string; collection?: string },
  text: (key: string, vars: Record<string, string>) => string,
): string {
  if (d.kind === 'lesson' && names.lesson)
    return text('coaching.assign.lessonTitle', { title: names.lesson });
  if (d.kind === 'repertoire' && names.collection)
    return text('coaching.assign.repertoireTitle', { name: names.collection });
  return '';
}

export const hasRecipients = (d: Draft) => d.studentIds.length > 0 || !!d.groupId;

export function canAssign(d: Draft, title: string, fenValid: (fen: string) => boolean): boolean {
  return title.trim() !== '' && hasRecipients(d) && targetValid(d, fenValid);
}

// The body POST /assignments takes: trimmed texts, empty notes and dates as null, one target.
export function assignmentBody(d: Draft, title: string): Record<string, unknown> {
  const body: Record<string, unknown> = {
    kind: d.kind,
    title: title.trim(),
    notes: d.notes.trim() || null,
    dueDate: d.dueDate || null,
  };
  if (d.groupId) body.groupId = d.groupId;
  else body.studentIds = d.studentIds;
  if (d.kind === 'collection' || d.kind === 'repertoire') body.collectionId = d.collectionId;
  if (d.kind === 'lesson') body.lessonSlug = d.lessonSlug.trim();
  if (d.kind === 'game') body.gameId = gameIdFromLink(d.gameLink);
  if (d.kind === 'position') body.fen = d.fen.trim();
  return body;
}

// Collections a repertoire assignment may point at: marked as a White or Black repertoire.
export const isRepertoire = (uses: readonly string[]) =>
  uses.includes('repertoire_white') || uses.includes('repertoire_black');

// Work on a collection given to students, which the caller may share: "Share it now" is offered for
// the warned students reached through a relation.
export function shareableWarnings(
  d: Pick<Draft, 'kind' | 'groupId'>,
  warnings: AccessWarning[],
  mayShare: boolean,
) {
  if (!mayShare || d.groupId) return [];
  if (d.kind !== 'collection' && d.kind !== 'repertoire' && d.kind !== 'lesson') return [];
  return warnings.filter((w) => w.code === 'no_access' && w.relationId);
}

// Relative time of chat messages and lists is not needed here: dates are shown as days.
export const dayOf = (iso: string | null) => (iso ? iso.slice(0, 10) : '');

// The address of a coach's invitation, on the server that serves the interface to browsers.
export const inviteLink = (base: string, code: string) => `${base.replace(/\/+$/, '')}/join/${code}`;

// The code in what a student pastes: the code itself (any case, spaces or a dash between its
// halves) or a link ending in /join/{code}; null when there is none.
export function inviteCodeFrom(text: string): string | null {
  const value = text.trim();
  const fromLink = /\/join\/([^/?#\s]+)\/?(?:[?#].*)?$/.exec(value);
  const code = (fromLink ? decodeURIComponent(fromLink[1]!) : value).replace(/[\s-]/g, '').toUpperCase();
  return /^[A-HJ-NP-Z2-9]{8}$/.test(code) ? code : null;
}

// A code as it is shown and read aloud: two groups of four.
export const spacedCode = (code: string) => `${code.slice(0, 4)}-${code.slice(4)}`;

// A student's year of activity in two figures: days trained in the last 30 days (today included)
// and the units of the whole list.
export function activitySummary(days: { date: string; count: number }[], now: Date) {
  const since = localDay(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 29));
  return {
    daysLast30: days.filter((d) => d.count > 0 && d.date >= since).length,
    unitsLastYear: days.reduce((sum, d) => sum + Math.max(0, d.count), 0),
  };
}

// The path a link card leads to: only a path inside the application (one leading slash, no way up,
// no scheme); null for anything else, which the card then does not offer.
export function cardLink(path: string): string | null {
  if (!/^\/[^/]/.test(path) || path.includes('..') || path.includes('\\')) return null;
  return /^\/[A-Za-z0-9/_.?=&%-]*$/.test(path) ? path : null;
}

// A FEN the rules accept; nothing is accepted while the chess core is still loading (its checks throw
// until then, which took the whole page down).
export const fenAccepted = (coreReady: boolean, fen: string, validate: (fen: string) => { ok: boolean }) =>
  coreReady && fen.trim() !== '' && validate(fen.trim()).ok;
