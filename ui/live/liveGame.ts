// A live game as the game page shows it: its id from the route, its record and nodes from a board
// state, and the name of its PGN file.
import type { GameRecord, NodeRecord } from '../core/chess/types';
import type { BoardRef } from './mosaic';

const START_FOUR = 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -';

/** The route's board, or null when it cannot name one (then nothing is asked for). */
export function parseLiveRoute(params: {
  provider?: string;
  roundId?: string;
  gameIndex?: string;
}): BoardRef | null {
  const { provider, roundId, gameIndex } = params;
  if (!provider || !roundId || !gameIndex || !/^\d+$/.test(gameIndex)) return null;
  const index = Number(gameIndex);
  return Number.isSafeInteger(index) ? { provider, roundId, gameIndex: index } : null;
}

export const liveGameId = (ref: BoardRef): string => `live:${ref.provider}:${ref.roundId}:${ref.gameIndex}`;

export interface BoardNode {
  tempId: number | string;
  parentTempId: number | string | null;
  fenAfter: string;
  san: string;
  uci: string;
  moveNumber: number;
  isWhiteMove: boolean;
  isMainLine: boolean;
  orderIndex: number;
  nag?: number | null;
  nag2?: number | null;
  commentBefore?: string | null;
  commentAfter?: string | null;
  cbAnnotations?: NodeRecord['cbAnnotations'];
  fenHash?: string;
}

/** A board state's game: the record's headers as the server names them, and where the game stands. */
export interface BoardGame extends Partial<Omit<GameRecord, 'id'>> {
  rootFen?: string | null;
  lastMoveAt?: number | null;
  nodes?: BoardNode[];
}

/** The starting FEN of the record: null for the standard start, else completed to six fields. */
export function liveStartingFen(rootFen: string | null | undefined): string | null {
  const fen = (rootFen ?? '').trim();
  if (!fen) return null;
  const fields = fen.split(/\s+/);
  if (fields.slice(0, 4).join(' ') === START_FOUR) return null;
  return fields.length < 6 ? `${fen} 0 1` : fen;
}

/** The game record and nodes of one board state; `lastMoveAt` moved onto the local clock. */
export function liveGameFrom(
  id: string,
  board: BoardGame,
  serverNow: number | undefined,
  localNow: number,
): { game: GameRecord & { lastMoveAt: number | null }; nodes: NodeRecord[] } {
  const nodes: NodeRecord[] = (board.nodes ?? []).map((n) => ({
    id: String(n.tempId),
    parentId: n.parentTempId == null ? null : String(n.parentTempId),
    fen: n.fenAfter,
    fenHash: n.fenHash ?? '',
    moveSan: n.san,
    moveUci: n.uci,
    moveNumber: n.moveNumber,
    isWhiteMove: n.isWhiteMove,
    isMainLine: n.isMainLine,
    orderIndex: n.orderIndex,
    nag: n.nag ?? null,
    nag2: n.nag2 ?? null,
    commentBefore: n.commentBefore ?? null,
    commentAfter: n.commentAfter ?? null,
    cbAnnotations: n.cbAnnotations ?? null,
    boardAnnotations: null,
    tags: [],
  }));
  const game: GameRecord & { lastMoveAt: number | null } = {
    id,
    role: 'reader',
    databaseId: null,
    moveCount: Math.ceil(nodes.filter((n) => n.isMainLine).length / 2),
    startingFen: liveStartingFen(board.rootFen),
    lastMoveAt:
      board.lastMoveAt == null ? null : board.lastMoveAt + (serverNow == null ? 0 : localNow - serverNow),
  };
  // Every other member is a header of the record.
  const headers: Record<string, unknown> = { ...board };
  for (const own of ['nodes', 'rootFen', 'lastMoveAt']) delete headers[own];
  return { game: { ...headers, ...game }, nodes };
}

function filePart(name: string | null | undefined): string {
  const cleaned = (name ?? '').replace(/[^A-Za-z0-9_-]+/g, '_').slice(0, 40);
  return cleaned || '?';
}

/** `{white}-{black}.pgn`, each name reduced to letters, digits, `_` and `-`. */
export const livePgnFileName = (white?: string | null, black?: string | null): string =>
  `${filePart(white)}-${filePart(black)}.pgn`;
