// Repertoire tasks as pure rules: the remembered view of the list, where a task leads, what a row
// shows, the move the game page opens at, and the search's dates.
import type { RepertoireTask, ScanResult, TaskKind, TaskPayload } from '../../core/api/repertoireTasks';
import { fenFourFields, type NodeRecord } from '../../core/chess';
import { readJson, writeKey } from '../../core/storage';

export type ListStatus = 'open' | 'closed';
export type TaskSort = 'created' | 'date' | 'elo';
export type SortDir = 'asc' | 'desc';
export interface TaskView {
  status: ListStatus;
  sort: TaskSort;
  dir: SortDir;
}

export const TASK_VIEW_KEY = 'vkRepertoireTasksView';
export const DEFAULT_VIEW: TaskView = { status: 'open', sort: 'created', dir: 'desc' };
// The server answers at most this many rows: the list says so when it is full.
export const LIST_LIMIT = 500;
export const EXPECTED_SHOWN = 4;

const SORTS: readonly TaskSort[] = ['created', 'date', 'elo'];

/** The stored view, cleaned: anything unreadable falls back to the default of that field; the older
 * stored statuses `done` and `dismissed` mean the closed list. */
export function cleanTaskView(stored: unknown): TaskView {
  const v = stored && typeof stored === 'object' ? (stored as Record<string, unknown>) : {};
  const status: ListStatus = ['done', 'dismissed', 'closed'].includes(v.status as string) ? 'closed' : 'open';
  const sort = SORTS.includes(v.sort as TaskSort) ? (v.sort as TaskSort) : DEFAULT_VIEW.sort;
  const dir: SortDir = v.dir === 'asc' ? 'asc' : 'desc';
  return { status, sort, dir };
}

export const readTaskView = (): TaskView => cleanTaskView(readJson(TASK_VIEW_KEY, 'session'));
export const writeTaskView = (view: TaskView) => writeKey(TASK_VIEW_KEY, JSON.stringify(view), 'session');

/** The kind's name in the catalogue; every one takes the count of tasks of that kind. */
export const KIND_KEYS: Record<TaskKind, string> = {
  'review-import': 'repertoireTasks.kind.reviewImport',
  'review-failed': 'repertoireTasks.kind.reviewFailed',
  'deviation-mine': 'repertoireTasks.kind.deviationMine',
  'deviation-theirs': 'repertoireTasks.kind.deviationTheirs',
};
export const KIND_ORDER: readonly TaskKind[] = [
  'review-import',
  'review-failed',
  'deviation-mine',
  'deviation-theirs',
];

/** The list's rows in groups of one kind each, the server's order kept inside a group. */
export function groupByKind(tasks: readonly RepertoireTask[]): { kind: TaskKind; tasks: RepertoireTask[] }[] {
  return KIND_ORDER.map((kind) => ({ kind, tasks: tasks.filter((t) => t.kind === kind) })).filter(
    (g) => g.tasks.length > 0,
  );
}

// Game ids of the cloud open on its own page; plain ids are games of the primary server.
function gamePath(gameId: string): string {
  const cloud = /^cloud:(\d+)$/.exec(gameId);
  return cloud ? `/cloud/${cloud[1]}` : `/games/${gameId}`;
}
const withQuery = (path: string, q: Record<string, string>) => `${path}?${new URLSearchParams(q).toString()}`;

/** Where opening a task leads: its failed lines in the trainer, else the game (its working copy
 * while the task is open) with the task named, or nowhere without a game. */
export function taskPath(task: RepertoireTask): string | null {
  const gameId = task.game?.id != null ? String(task.game.id) : '';
  if (!gameId) return null;
  if (task.kind === 'review-failed') {
    const cloud = /^cloud:(\d+)$/.exec(gameId);
    return withQuery(cloud ? `/cloud/${cloud[1]}` : `/training/${gameId}`, { review: String(task.id) });
  }
  const shown = task.status === 'open' && task.workGameId ? String(task.workGameId) : gameId;
  return withQuery(gamePath(shown), { task: String(task.id) });
}

/** A deviation's repertoire game at the position where the move is missing. */
export function analysisPath(task: RepertoireTask): string | null {
  const rep = task.payload?.repGameId;
  if (rep == null || rep === '' || !task.kind.startsWith('deviation-')) return null;
  const fen = task.payload?.fen;
  return fen ? withQuery(gamePath(String(rep)), { fen }) : gamePath(String(rep));
}

/** Saving to model games needs the game and the repertoire it reached. */
export const canSaveToModel = (task: RepertoireTask) => !!task.game?.id && !!task.database?.id;

/** `12.` or `12…` before the move, or nothing without a move number. */
export function movePrefix(payload: TaskPayload | null | undefined): string | null {
  if (!payload || typeof payload.moveNumber !== 'number') return null;
  return `${payload.moveNumber}${payload.isWhiteMove === false ? '…' : '.'}`;
}

/** The expected moves a row shows, with whether more were left out. */
export function expectedShown(payload: TaskPayload | null | undefined): { moves: string[]; more: boolean } {
  const all = Array.isArray(payload?.expectedSan)
    ? payload.expectedSan.filter((s) => typeof s === 'string')
    : [];
  return { moves: all.slice(0, EXPECTED_SHOWN), more: all.length > EXPECTED_SHOWN };
}

/** How many times the same deviation came up; shown only above 1. */
export const repeatCount = (payload: TaskPayload | null | undefined): number =>
  typeof payload?.count === 'number' && payload.count > 1 ? Math.floor(payload.count) : 1;

export const failedLines = (payload: TaskPayload | null | undefined): number =>
  Array.isArray(payload?.failedLeafIds) ? payload.failedLeafIds.length : 0;

/** The repertoire's colour marks: ♔ White, ♚ Black. */
export function repertoireMarks(
  c: { isRepertoireWhite?: boolean; isRepertoireBlack?: boolean } | null | undefined,
) {
  return `${c?.isRepertoireWhite ? '♔' : ''}${c?.isRepertoireBlack ? '♚' : ''}`;
}

/** A repertoire kept for Black only is looked at from Black's side. */
export const blackOnly = (
  c: { isRepertoireWhite?: boolean; isRepertoireBlack?: boolean } | null | undefined,
) => !!c?.isRepertoireBlack && !c.isRepertoireWhite;

/** Whether the page shows the task's game or its working copy (a task without a game: neither). */
export function taskShownOn(task: RepertoireTask, gameId: string): 'game' | 'copy' | null {
  if (task.workGameId != null && String(task.workGameId) === gameId) return 'copy';
  if (task.game?.id != null && String(task.game.id) === gameId) return 'game';
  return null;
}

/** The node the game page opens at: the one whose position is the task's (on the working copy, the
 * copy's own position), a main-line one first; else the main-line move with the task's number and
 * side, else the last main-line move of that number; null to stay at the start. */
export function taskNode(nodes: readonly NodeRecord[], task: RepertoireTask, onCopy: boolean): string | null {
  const p = task.payload ?? {};
  const fen = (onCopy && p.workFen) || p.fen;
  if (fen) {
    const key = fenFourFields(fen);
    const hits = nodes.filter((n) => fenFourFields(n.fen) === key);
    const best = hits.find((n) => n.isMainLine) ?? hits[0];
    if (best) return best.id;
  }
  if (typeof p.moveNumber !== 'number') return null;
  const line = mainLine(nodes).filter((n) => n.moveNumber === p.moveNumber);
  const sameSide = line.find((n) => n.isWhiteMove === (p.isWhiteMove !== false));
  return (sameSide ?? line[line.length - 1])?.id ?? null;
}

// The main line from the first move, by each node's first child in order.
function mainLine(nodes: readonly NodeRecord[]): NodeRecord[] {
  const children = new Map<string | null, NodeRecord[]>();
  for (const n of nodes) {
    const list = children.get(n.parentId) ?? [];
    list.push(n);
    children.set(n.parentId, list);
  }
  const first = (parent: string | null) =>
    (children.get(parent) ?? []).reduce<NodeRecord | undefined>(
      (best, n) => (!best || (n.orderIndex ?? 0) < (best.orderIndex ?? 0) ? n : best),
      undefined,
    );
  const line: NodeRecord[] = [];
  const seen = new Set<string>();
  for (let n = first(null); n && !seen.has(n.id); n = first(n.id)) {
    seen.add(n.id);
    line.push(n);
  }
  return line;
}

const DAY = /^\d{4}-\d{2}-\d{2}$/;

/** The search's dates: both optional, each a real day, the start not after the end. Returns the
 * catalogue key of what is wrong, or null. */
export function scanDatesProblem(from: string, to: string): string | null {
  for (const d of [from, to])
    if (d && (!DAY.test(d) || Number.isNaN(Date.parse(`${d}T00:00:00Z`))))
      return 'repertoireTasks.scan.badDate';
  if (from && to && from > to) return 'repertoireTasks.scan.reversed';
  return null;
}

/** What the search's answer says: the counts, or why nothing was checked (no game in the range;
 * games but no repertoire to hold them against, so none was checked). */
export type ScanSummary =
  | { kind: 'empty'; reason: 'noGames' | 'noRepertoire' }
  | { kind: 'counts'; deviations: boolean; noNames: boolean; continueTo: string | null };

export function scanSummary(r: ScanResult): ScanSummary {
  if (!r.total) return { kind: 'empty', reason: 'noGames' };
  if (!r.scanned) return { kind: 'empty', reason: 'noRepertoire' };
  return {
    kind: 'counts',
    deviations: !!r.deviationsOn,
    noNames: !!r.deviationsOn && !!r.deviationsNoNames,
    continueTo: r.truncated && r.continueTo ? r.continueTo : null,
  };
}
