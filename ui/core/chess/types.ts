// The records the chess core reads and answers, as the whole interface uses them.

export type Color = 'w' | 'b';
export type PieceSymbol = 'p' | 'n' | 'b' | 'r' | 'q' | 'k';
export type PromotionPiece = 'q' | 'r' | 'b' | 'n';

/** Annotations that came with imported PGN, and the clock (colours are the letters R, G, B, Y). */
export interface CbAnnotations {
  clk?: number;
  nag3?: number;
  eval?: { cp: number } | { mate: number };
  arrows?: { from: string; to: string; color: string }[];
  squares?: { sq: string; color: string }[];
}

/** The user's own drawings and comment colours. */
export interface BoardAnnotations {
  arrows?: [string, string, string][];
  squares?: Record<string, string>;
  commentColors?: { before?: string; after?: string };
}

/** What a move carries the same way in a stored tree and in a read PGN. */
export interface MoveFields {
  moveNumber: number;
  isWhiteMove: boolean;
  isMainLine: boolean;
  orderIndex: number;
  nag: number | null;
  nag2: number | null;
  commentBefore: string | null;
  commentAfter: string | null;
  cbAnnotations: CbAnnotations | null;
}

/** One move of a game's tree; the flat list of nodes is the tree. */
export interface NodeRecord extends MoveFields {
  id: string;
  parentId: string | null;
  fen: string;
  fenHash: string;
  moveSan: string;
  moveUci: string;
  boardAnnotations: BoardAnnotations | null;
  tags: unknown[];
  /** Scratch trees only. */
  fromSquare?: string;
  toSquare?: string;
  promotion?: string;
}

/** What kind of collection holds a game; a game record repeats its collection's. */
export interface CollectionKind {
  isRepertoireWhite?: boolean;
  isRepertoireBlack?: boolean;
  isReference?: boolean;
  isMyGames?: boolean;
  isModel?: boolean;
  historyYear?: number | null;
}

/** The game record's fields the core reads or writes; the server may send more. */
export interface GameRecord extends CollectionKind {
  id: string;
  databaseId?: string | null;
  databaseName?: string | null;
  databaseShortName?: string | null;
  role?: 'reader' | 'editor' | 'admin';
  white?: string | null;
  black?: string | null;
  whiteElo?: number | null;
  blackElo?: number | null;
  event?: string | null;
  site?: string | null;
  round?: string | null;
  gameDate?: string | null;
  result?: string | null;
  eco?: string | null;
  opening?: string | null;
  variation?: string | null;
  annotator?: string | null;
  timeControl?: string | null;
  moveCount?: number;
  startingFen?: string | null;
  startingComment?: string | null;
  snapshot?: unknown;
  [other: string]: unknown;
}

/** The target collection's record, as far as copying a game needs it. */
export interface CollectionRecord extends CollectionKind {
  id: string;
  name?: string;
  shortName?: string | null;
  role?: 'reader' | 'editor' | 'admin';
}

export interface CreatedNode {
  tempId: string;
  parentId: string | null;
  fen: string;
}

/** A move as played or listed by the game object. */
export interface MoveRecord {
  color: Color;
  from: string;
  to: string;
  piece: PieceSymbol | '';
  captured?: PieceSymbol;
  promotion?: PromotionPiece;
  /** n normal, c capture, b double step, e en passant, p promotion, k/q castling, - null move */
  flags: string;
  san: string;
  lan: string;
  before: string;
  after: string;
}

/** A node of a read PGN (one game, the client's reading). */
export interface PgnNode extends MoveFields {
  tempId: number;
  parentTempId: number | null;
  san: string;
  uci: string;
  fenAfter: string;
}

export interface ParsedGame {
  headers: Record<string, string>;
  startingFen: string;
  startingComment: string | null;
  nodes: PgnNode[];
}

/** What the board merges: a game from `/open-pgn` (`rootFen`) or from `readPgn` (`startingFen`). */
export interface ScratchMergeSource {
  rootFen?: string | null;
  startingFen?: string | null;
  nodes: PgnNode[];
}

export type UciOptionType = 'check' | 'spin' | 'combo' | 'button' | 'string';
/** An engine's option as it announces it; `vars` for combos (and wherever the engine gave some). */
export interface UciOption {
  name: string;
  type: UciOptionType;
  default?: string;
  min?: number;
  max?: number;
  vars?: string[];
}

/**
 * A failed tree operation: `code` names the failure ("node_not_found", "illegal_move", ...; the
 * server's error catalogue has its text in every language), `message` is the core's English sentence.
 */
export class TreeOperationError extends Error {
  readonly code: string;
  readonly siblingId?: string;
  constructor(error: { code: string; message: string; siblingId?: string }) {
    super(error.message);
    this.name = 'TreeOperationError';
    this.code = error.code;
    if (error.siblingId) this.siblingId = error.siblingId;
  }
}
