// A kept game's training record changed offline as the server changes it: the same counters and
// the same review schedule, so the day's plan reads the same before and after the replay.
import type { TrainingRecord } from '../api/training';

const DAY_MS = 86_400_000;
// Days until the next review after 1, 2, 3, 4 and 5 or more successes in a row.
const REVIEW_DAYS = [1, 3, 7, 14, 30];

export function newTrainingRecord(gameId: string, now: Date): TrainingRecord {
  return {
    gameId,
    state: 'new',
    dueDate: now.toISOString(),
    attempts: 0,
    successes: 0,
    failures: 0,
    consecutiveSuccesses: 0,
    totalCorrectMoves: 0,
    totalWrongMoves: 0,
    lastResult: null,
    lastCorrectMoves: null,
    lastWrongMoves: null,
    lastAttemptAt: null,
    lastLinesTrained: null,
    lastLinesTotal: null,
    excluded: false,
    sessionState: null,
    learnState: null,
  };
}

const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export type TrainingWrite =
  | { kind: 'attempt'; body: Record<string, unknown> }
  | { kind: 'excluded'; body: Record<string, unknown> }
  | { kind: 'session'; field: 'sessionState' | 'learnState'; body: Record<string, unknown> };

export function applyTrainingWrite(
  record: TrainingRecord | null | undefined,
  gameId: string,
  write: TrainingWrite,
  now: Date,
): TrainingRecord {
  const r: TrainingRecord = { ...(record ?? newTrainingRecord(gameId, now)) };
  if (write.kind === 'excluded') {
    r.excluded = !!write.body.excluded;
    return r;
  }
  if (write.kind === 'session') {
    r[write.field] = (write.body.state ?? null) as never;
    return r;
  }
  const b = write.body;
  const success = !!b.success;
  r.attempts = count(r.attempts) + 1;
  if (success) {
    r.successes = count(r.successes) + 1;
    r.consecutiveSuccesses = count(r.consecutiveSuccesses) + 1;
  } else {
    r.failures = count(r.failures) + 1;
    r.consecutiveSuccesses = 0;
  }
  r.totalCorrectMoves = count(r.totalCorrectMoves) + count(b.correctMoves);
  r.totalWrongMoves = count(r.totalWrongMoves) + count(b.wrongMoves);
  r.lastResult = success ? 'success' : 'failure';
  r.lastCorrectMoves = b.correctMoves ?? null;
  r.lastWrongMoves = b.wrongMoves ?? null;
  r.lastAttemptAt = now.toISOString();
  if (b.linesTrained !== undefined) r.lastLinesTrained = b.linesTrained;
  if (b.linesTotal !== undefined) r.lastLinesTotal = b.linesTotal;
  r.state = success && r.consecutiveSuccesses >= 4 ? 'mastered' : 'learning';
  const days = success ? (REVIEW_DAYS[Math.min(r.consecutiveSuccesses, REVIEW_DAYS.length) - 1] ?? 1) : 1;
  r.dueDate = new Date(now.getTime() + days * DAY_MS).toISOString();
  r.sessionState = null;
  return r;
}
