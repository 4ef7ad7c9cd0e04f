// Live classes, the rules apart from the screens: the code as people see it, the board state a coach
// pushes, the student's tree of every line seen, the stream's back-off, the seat list's order, the chat
// list, and the version gate of the video.
import { Chess, completeFen, fenFourFields, START_FEN, type NodeRecord } from '../../core/chess';

/** Upper case without spaces or hyphens; typed codes may be `abcd-efgh`. */
export const normaliseCode = (code: string): string => code.replace(/[\s-]/g, '').toUpperCase();

/** Eight characters show as `ABCD-EFGH`; any other length unchanged. */
export function formatCode(code: string): string {
  const c = normaliseCode(code);
  return c.length === 8 ? `${c.slice(0, 4)}-${c.slice(4)}` : code;
}

/** The class link: the cloud's address (or, in a browser, the page's own origin) + /class/CODE. */
export const classLink = (base: string, code: string): string =>
  `${base.replace(/\/+$/, '')}/class/${normaliseCode(code)}`;

export type Square = string;
export type Arrow = [Square, Square] | [Square, Square, string];

export interface BoardState {
  title: string;
  fen: string;
  moves: string[];
  startFen: string | null;
  lastMove: [Square, Square] | null;
  arrows: Arrow[];
  squares: Record<Square, string>;
  orientation: 'white' | 'black';
  gameId?: string | null;
}

/** A FEN with fewer than six fields gets ` 0 1` after its first four. */
export const sixFields = (fen: string): string => {
  const parts = fen.trim().split(/\s+/);
  return parts.length >= 6 ? parts.join(' ') : `${fenFourFields(completeFen(fen))} 0 1`;
};

const MAX_WALK = 1000;
const stripMarks = (san: string) => san.replace(/[!?]+$/, '');

/** What the coach's board shows, as the class sees it. */
export function boardStateOf(input: {
  title: string;
  startFen: string;
  nodes: readonly NodeRecord[];
  currentId: string | null;
  flipped: boolean;
  gameId?: string | null;
}): BoardState {
  const byId = new Map(input.nodes.map((n) => [n.id, n]));
  const line: NodeRecord[] = [];
  for (let at = input.currentId ? byId.get(input.currentId) : undefined; at && line.length < MAX_WALK;) {
    line.unshift(at);
    at = at.parentId ? byId.get(at.parentId) : undefined;
  }
  const current = line[line.length - 1];
  const standard = fenFourFields(input.startFen) === fenFourFields(START_FEN);
  const drawings = current?.boardAnnotations ?? null;
  const arrows: Arrow[] = (drawings?.arrows ?? []).map(([from, to, colour]) =>
    colour ? ([from, to, colour] as Arrow) : ([from, to] as Arrow),
  );
  const squares: Record<Square, string> = { ...(drawings?.squares ?? {}) };
  return {
    title: input.title,
    fen: sixFields(current?.fen ?? input.startFen),
    moves: line.map((n) => stripMarks(n.moveSan)),
    startFen: standard ? null : sixFields(input.startFen),
    lastMove: current?.moveUci ? [current.moveUci.slice(0, 2), current.moveUci.slice(2, 4)] : null,
    arrows,
    squares,
    orientation: input.flipped ? 'black' : 'white',
    gameId: input.gameId ?? null,
  };
}

/**
 * Every distinct move list seen since the last change of start, in order and without repeats; a
 * change of start forgets the lists before it.
 */
export interface SeenLines {
  startFen: string | null;
  lines: string[][];
}
export function rememberLine(seen: SeenLines, state: Pick<BoardState, 'startFen' | 'moves'>): SeenLines {
  if (seen.startFen !== state.startFen) return { startFen: state.startFen, lines: [state.moves.slice()] };
  const key = state.moves.join(' ');
  if (seen.lines.some((l) => l.join(' ') === key)) return seen;
  return { startFen: seen.startFen, lines: [...seen.lines, state.moves.slice()] };
}

export const classNodeId = (moves: readonly string[]): string => `c:${moves.join(' ')}`;

/**
 * The student's read-only tree: one node per distinct prefix (`c:` + its moves), children in order
 * of first appearance, the main line the first child of each main-line prefix from the first list.
 */
export function lineTree(seen: SeenLines): NodeRecord[] {
  const nodes: NodeRecord[] = [];
  const byId = new Map<string, NodeRecord>();
  const childCount = new Map<string | null, number>();
  const board = new Chess(seen.startFen ?? START_FEN);
  try {
    for (const line of seen.lines) {
      board.load(seen.startFen ?? START_FEN);
      let parentId: string | null = null;
      let parentMain = true;
      for (let i = 0; i < line.length; i++) {
        let played;
        try {
          played = board.move(line[i] ?? '');
        } catch {
          break;
        }
        const id = classNodeId(line.slice(0, i + 1));
        const known = byId.get(id);
        if (known) {
          parentId = id;
          parentMain = known.isMainLine;
          continue;
        }
        const orderIndex = childCount.get(parentId) ?? 0;
        childCount.set(parentId, orderIndex + 1);
        const fen = board.fen();
        const node = {
          id,
          parentId,
          fen,
          fenHash: '',
          moveSan: played.san,
          moveUci: played.lan,
          moveNumber: Math.floor(i / 2) + 1,
          orderIndex,
          isMainLine: parentMain && orderIndex === 0,
          boardAnnotations: null,
          tags: [],
        } as unknown as NodeRecord;
        nodes.push(node);
        byId.set(id, node);
        parentId = id;
        parentMain = node.isMainLine;
      }
    }
  } finally {
    board.dispose();
  }
  return nodes;
}

/** The download: one line per move list, moves separated by spaces. */
export const linesText = (seen: SeenLines): string => seen.lines.map((l) => l.join(' ')).join('\n') + '\n';

/** Stream reconnection: 2 s, doubling up to 15 s; back to 2 s once a connection opens. */
export const FIRST_RETRY_MS = 2000;
export const LAST_RETRY_MS = 15000;
export const nextRetry = (previous: number | null): number =>
  previous === null ? FIRST_RETRY_MS : Math.min(previous * 2, LAST_RETRY_MS);

export interface SeatView {
  id: string;
  name: string;
  online: boolean;
  hand: number | null;
}

/** Raised hands first (in the order raised), then online before offline, then by name. */
export function orderSeats(seats: readonly SeatView[]): SeatView[] {
  return seats.slice().sort((a, b) => {
    const raised = Number(b.hand !== null) - Number(a.hand !== null);
    if (raised) return raised;
    if (a.hand !== null && b.hand !== null && a.hand !== b.hand) return a.hand - b.hand;
    const online = Number(b.online) - Number(a.online);
    if (online) return online;
    return a.name.localeCompare(b.name);
  });
}

export interface ChatMessage {
  id: string;
  name: string;
  text: string;
  coach?: boolean;
  /** Written with an account: it can be reported. */
  account?: boolean;
  seatId?: string | null;
  at?: string;
}
export const CHAT_KEEP = 200;
/** A message whose id is already listed is ignored; the list keeps the last 200. */
export function addMessage(list: readonly ChatMessage[], message: ChatMessage): readonly ChatMessage[] {
  if (list.some((m) => m.id === message.id)) return list;
  const next = [...list, message];
  return next.length > CHAT_KEEP ? next.slice(next.length - CHAT_KEEP) : next;
}

/** Versions compared field by field as numbers, a missing field counting as 0. */
export function versionAtLeast(version: string, minimum: string): boolean {
  const a = version.split('.').map((p) => Number.parseInt(p, 10) || 0);
  const b = minimum.split('.').map((p) => Number.parseInt(p, 10) || 0);
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const d = (a[i] ?? 0) - (b[i] ?? 0);
    if (d) return d > 0;
  }
  return true;
}

/** A seat name or a video name: trimmed, at most 40 characters. */
export const seatName = (name: string): string => name.trim().slice(0, 40);

/**
 * The id a class may name for a game loaded on the coach's board: the cloud's own. In a browser the
 * games are the cloud's; on the desktop only a cloud game (`cloud:` + id) is, and a game of this
 * computer is named by nothing (the save keeps its lines, not a copy of another game with that number).
 */
export function classGameId(id: string, desktop: boolean): string | null {
  const cloud = /^cloud:(\d+)$/.exec(id);
  if (cloud) return cloud[1]!;
  return !desktop && /^\d+$/.test(id) ? id : null;
}
