// The rules of a lesson's timeline, apart from the screens: which moment the board shows at a time of
// the audio, where a user resumes, how the editor's recorded moments are kept, and the test link.
import type { BoardArrow, BoardSquare } from '../board/Board';
import type { NodeRecord } from '../core/chess';
import { testRoute } from '../training/exercises/routes';

export interface LessonShape {
  orig: string;
  dest?: string;
  brush: string;
}

export interface TimelineEntry {
  atMs: number;
  gameId: string;
  nodeId: string | null;
  arrows: LessonShape[];
  squares: LessonShape[];
}

/** A game as a lesson carries it for those who cannot open its collection. */
export interface LessonGame {
  white: string;
  black: string;
  event: string;
  startingFen: string;
  nodes: NodeRecord[];
}

export interface LessonRecord {
  id: string;
  collectionId: string;
  collectionUses?: string[];
  slug: string;
  title: string;
  hasCover: boolean;
  audioType: string | null;
  audioBytes: number;
  timeline: TimelineEntry[];
  canEdit: boolean;
  /** May delete the lesson, hand out its link and give it to others. */
  canManage?: boolean;
  progress: { position: number; completed: boolean } | null;
  /** Present when the caller has the lesson without its collection. */
  games?: Record<string, LessonGame>;
}

/** A lesson in the list of those given to the user: their role and the giver's user name. */
export interface GivenLesson extends Omit<LessonRecord, 'timeline' | 'canEdit'> {
  role: 'reader' | 'editor';
  givenBy: string;
}

/** Progress is sent this often while the audio plays. */
export const PROGRESS_EVERY_MS = 10_000;

/** The moment shown at `ms`: the last one at or before it (the timeline is in time order). */
export function entryAt(timeline: readonly TimelineEntry[], ms: number): TimelineEntry | null {
  let found: TimelineEntry | null = null;
  for (const entry of timeline) {
    if (entry.atMs > ms) break;
    found = entry;
  }
  return found;
}

/** Where the audio starts: the saved place, or the beginning once the lesson was heard to the end. */
export function resumeAt(progress: LessonRecord['progress'], durationMs: number | null): number {
  if (!progress || progress.completed) return 0;
  const position = Math.max(0, Math.floor(progress.position));
  return durationMs !== null && position >= durationMs ? 0 : position;
}

/** Records a moment at its time: one at the same millisecond is replaced, the order kept. */
export function recordMoment(timeline: readonly TimelineEntry[], entry: TimelineEntry): TimelineEntry[] {
  const kept = timeline.filter((e) => e.atMs !== entry.atMs);
  const at = kept.findIndex((e) => e.atMs > entry.atMs);
  return at < 0 ? [...kept, entry] : [...kept.slice(0, at), entry, ...kept.slice(at)];
}

/** From `atMs` on, the board shows another game of the lesson, at its start and without drawings. */
export function pickGame(timeline: readonly TimelineEntry[], atMs: number, gameId: string): TimelineEntry[] {
  return recordMoment(timeline, { atMs, gameId, nodeId: null, arrows: [], squares: [] });
}

export type Drawing = { kind: 'arrow'; orig: string; dest: string } | { kind: 'square'; orig: string };

/** A drawing made on the board at `atMs`: the moment shown then, with the arrow or square added (in
 *  `brush`) or, when it is already there, taken away, is recorded at that time. Nothing to draw on
 *  before the timeline shows a game. */
export function drawAt(
  timeline: readonly TimelineEntry[],
  atMs: number,
  drawing: Drawing,
  brush: string,
): TimelineEntry[] {
  const shown = entryAt(timeline, atMs);
  if (!shown) return [...timeline];
  const same = (s: LessonShape) =>
    s.orig === drawing.orig && (drawing.kind === 'square' || s.dest === drawing.dest);
  const key = drawing.kind === 'arrow' ? 'arrows' : 'squares';
  const shapes = shown[key];
  const existing = shapes.find(same);
  const drawn: LessonShape =
    drawing.kind === 'arrow'
      ? { orig: drawing.orig, dest: drawing.dest, brush }
      : { orig: drawing.orig, brush };
  // The same shape again in its own colour takes it away; in another colour recolours it.
  const next =
    existing && existing.brush === brush
      ? shapes.filter((s) => !same(s))
      : [...shapes.filter((s) => !same(s)), drawn];
  return recordMoment(timeline, { ...shown, atMs, [key]: next });
}

/** The drawing colours a lesson keeps. */
export const LESSON_BRUSHES = ['green', 'red', 'blue', 'yellow'] as const;

const BRUSHES: Record<string, string> = {
  green: '#15781b',
  red: '#882020',
  blue: '#003088',
  yellow: '#e68f00',
};

/** The moment's drawings as the board draws them. */
export function boardShapes(entry: TimelineEntry | null): { arrows: BoardArrow[]; squares: BoardSquare[] } {
  if (!entry) return { arrows: [], squares: [] };
  const colour = (brush: string) => BRUSHES[brush] ?? '#15781b';
  return {
    arrows: entry.arrows
      .filter((a) => a.dest)
      .map((a) => ({ from: a.orig, to: a.dest as string, colour: colour(a.brush) })),
    squares: entry.squares.map((s) => ({ square: s.orig, colour: colour(s.brush), opacity: 0.5 })),
  };
}

const TRAINING_USES = ['tactics', 'calculation', 'strategy', 'endgames'];

/** "Test: next exercise": the drill of the lesson's collection in test mode, from the first exercise
 *  never tried; the collection's training use picks the drill. */
export function lessonTestRoute(uses: readonly string[], collectionId: string): string {
  return `${testRoute(
    uses.find((u) => TRAINING_USES.includes(u)),
    collectionId,
  )}&from=next`;
}

/** A collection's lessons; its id on every device goes along, for the desktop asks the cloud. */
export function lessonsRoute(collectionId: string, syncId?: string | null): string {
  const q = new URLSearchParams({ collection: collectionId });
  if (syncId) q.set('sync', syncId);
  return `/lessons?${q.toString()}`;
}
