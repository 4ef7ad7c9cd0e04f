// The chess core, compiled to WebAssembly: the rules, the move tree's operations and PGN. Screens
// that use it wait for chessCoreReady() (or the useChessCore hook); every call after that is
// synchronous. The server runs the same C++ code, so a tree edited here and the same edit made there
// come out identical.
import type { ChessModule, GameHandle } from './wasm/vesklar-chess.mjs';
import wasmUrl from './wasm/vesklar-chess.wasm?url';
import {
  TreeOperationError,
  type BoardAnnotations,
  type CollectionRecord,
  type Color,
  type CreatedNode,
  type GameRecord,
  type MoveRecord,
  type NodeRecord,
  type ParsedGame,
  type PieceSymbol,
  type PromotionPiece,
  type ScratchMergeSource,
  type UciOption,
} from './types';

export * from './types';

let core: ChessModule | null = null;

// The desktop web view cannot fetch() its own custom-scheme URLs, so the binary is read with
// XMLHttpRequest and handed to the module factory.
function readBinary(url: string): Promise<ArrayBuffer> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('GET', url);
    xhr.responseType = 'arraybuffer';
    xhr.onload = () =>
      xhr.status === 200 || (xhr.status === 0 && xhr.response)
        ? resolve(xhr.response as ArrayBuffer)
        : reject(new Error(`chess core: ${url} answered ${xhr.status}`));
    xhr.onerror = () => reject(new Error(`chess core: ${url} could not be read`));
    xhr.send();
  });
}

export async function loadChessCore(wasmBinary?: ArrayBuffer | Uint8Array): Promise<void> {
  if (core) return;
  // Its own chunk: screens without a board start without it.
  const [{ default: createVesklarChess }, binary] = await Promise.all([
    import('./wasm/vesklar-chess.mjs'),
    wasmBinary ?? readBinary(wasmUrl),
  ]);
  core ??= await createVesklarChess({ wasmBinary: binary });
}

let ready: Promise<void> | null = null;

/** Loads the core once, and builds its move tables right away: the first position would otherwise
 * build them in the middle of drawing a screen (tens of milliseconds, more on a busy machine). */
export function chessCoreReady(): Promise<void> {
  ready ??= loadChessCore().then(
    () => void loaded().nullMovePosition(START_FEN),
    (e: unknown) => {
      ready = null; // a later screen tries again
      throw e;
    },
  );
  return ready;
}

export const chessCoreLoaded = (): boolean => core !== null;

function loaded(): ChessModule {
  if (!core) throw new Error('chess core not loaded: call loadChessCore() first');
  return core;
}

type Answer = Record<string, unknown> & { error?: { code: string; message: string } };

function checked<T>(answer: Answer): T {
  if (answer.error) throw new TreeOperationError(answer.error);
  return answer as T;
}

// --- positions ----------------------------------------------------------------------------------

export const START_FEN = 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1';

export function startFen(): string {
  return loaded().startFen();
}
/** The FEN checks in their order: ok, or the first failure's message ("Invalid FEN: ..."). */
export function validateFen(fen: string): { ok: boolean; error?: string } {
  return loaded().validateFen(fen);
}
/** Two to five fields completed with "- - 0 1". */
export function completeFen(fen: string): string {
  return loaded().completeFen(fen);
}
/** A game's starting FEN with junk clocks made 0 and 1. */
export function normaliseStartFen(fen: string): string {
  return loaded().normaliseStartFen(fen);
}
/** The number of the move to be played: the full-move field when it is a positive number, else 1. */
export function fenMoveNumber(fen: string): number {
  return loaded().fenFullmove(fen);
}
/** Whose move it is: White unless the second field says b. */
export const sideToMove = (fen: string): 'white' | 'black' =>
  fen.trim().split(/\s+/)[1] === 'b' ? 'black' : 'white';
/** The number and side of each of `count` moves played on from the position. */
export function plyNumbers(fen: string, count: number): { number: number; white: boolean }[] {
  let number = fenMoveNumber(fen);
  let white = sideToMove(fen) === 'white';
  const plies: { number: number; white: boolean }[] = [];
  for (let i = 0; i < count; i++) {
    plies.push({ number, white });
    if (!white) number += 1;
    white = !white;
  }
  return plies;
}
/** The four fields node positions keep. */
export function fenFourFields(fen: string): string {
  return loaded().fenFourFields(fen);
}
/** Placement, side to move and castling equal: the en-passant field is ignored. */
export function samePosition(a: string, b: string): boolean {
  return loaded().samePosition(a, b);
}
/** The threat view: the same position with the other side to move, or null. */
export function nullMovePosition(fen: string): string | null {
  return loaded().nullMovePosition(fen);
}
/** Lower-case hex SHA-256 of the four-field FEN. */
export function fenHash(fen: string): string {
  return loaded().fenHash(fen);
}
export function perft(fen: string, depth: number): number {
  return loaded().perft(fen, depth);
}
/** Does a played SAN count as the expected one (trainers)? */
export function sanEquivalent(played: string, expected: string): boolean {
  return loaded().sanEquivalent(played, expected);
}

/** Positions a forced-mate search may visit before it gives up: what the tactics drills allow. */
export const MATE_SEARCH_BUDGET = 60_000;

/** A forced-mate search's answer; `visited` is what it cost in positions. */
export type ForcedMate =
  | { result: 'mate'; moves: number; san: string; uci: string; visited: number }
  | { result: 'none' | 'budget'; visited: number };

/**
 * Can the side to move force checkmate within `maxMoves` of its own moves, whatever the other side
 * plays? `moves` is the shortest mate found and `san`/`uci` its first move; stalemate is no mate;
 * `budget` when the search ran out of positions before it could tell. With `firstMove` (SAN or UCI)
 * the mate must start with that move: a drill asks whether a move forces mate in k more moves with
 * the position before it and `maxMoves` k + 1. Throws on a bad FEN, `maxMoves` outside 1 to 50, a
 * budget outside 1 to 10^9 or an illegal first move.
 */
export function forcedMate(
  fen: string,
  maxMoves: number,
  budget: number = MATE_SEARCH_BUDGET,
  firstMove?: string,
): ForcedMate {
  const answer = loaded().forcedMate(fen, maxMoves, budget, firstMove);
  if (typeof answer.error === 'string') throw new Error(answer.error);
  return answer as ForcedMate;
}

/** An engine's option announcement ("option name Hash type spin default 16 min 1 max 1024"), or null. */
export function parseUciOption(line: string): UciOption | null {
  return loaded().parseUciOption(line) as UciOption | null;
}
/**
 * The text of `setoption ... value <text>` for a stored value of an option (undefined: one the engine
 * did not announce), or null when nothing must be sent. The server sends its engines the same.
 */
export function uciOptionValue(value: unknown, option: UciOption | undefined): string | null {
  return loaded().uciOptionValue(value, option ?? null);
}

// --- the game object ------------------------------------------------------------------------------

const handles =
  typeof FinalizationRegistry === 'undefined'
    ? null
    : new FinalizationRegistry<GameHandle>((handle) => handle.delete());

/** A position with its history, the end-of-game tests and export tags. */
export class Chess {
  private readonly handle: GameHandle;

  constructor(fen: string = START_FEN) {
    this.handle = new (loaded().GameHandle)();
    handles?.register(this, this.handle, this);
    if (fen !== START_FEN) this.load(fen);
  }

  /** Frees the position now instead of when the object is collected. */
  dispose(): void {
    handles?.unregister(this);
    this.handle.delete();
  }

  load(fen: string): void {
    const r = this.handle.load(fen) as { error?: string };
    if (r.error) throw new Error(r.error);
  }
  fen(): string {
    return this.handle.fen();
  }
  turn(): Color {
    return this.handle.turn() as Color;
  }
  moveNumber(): number {
    return this.handle.moveNumber();
  }
  /** Plays a move by squares or SAN; throws "Invalid move: ..." (the game is then unchanged). */
  move(
    move: string | { from: string; to: string; promotion?: string },
    options?: { strict?: boolean },
  ): MoveRecord {
    const r =
      typeof move === 'string'
        ? this.handle.moveSan(move, options?.strict ?? false)
        : this.handle.moveSquares(move.from, move.to, move.promotion ?? '');
    if (typeof r.error === 'string') throw new Error(r.error);
    return r as unknown as MoveRecord;
  }
  moves(options?: { square?: string; piece?: PieceSymbol }): string[];
  moves(options: { square?: string; piece?: PieceSymbol; verbose: true }): MoveRecord[];
  moves(options: { square?: string; piece?: PieceSymbol; verbose?: boolean } = {}): string[] | MoveRecord[] {
    return this.handle.moves(options.square ?? '', options.piece ?? '', options.verbose ?? false) as
      string[] | MoveRecord[];
  }
  history(): string[];
  history(options: { verbose: true }): MoveRecord[];
  history(options: { verbose?: boolean } = {}): string[] | MoveRecord[] {
    return this.handle.history(options.verbose ?? false) as string[] | MoveRecord[];
  }
  undo(): boolean {
    return this.handle.undo();
  }
  reset(): void {
    this.handle.reset();
  }
  clear(): void {
    this.handle.clear();
  }
  get(square: string): { type: PieceSymbol; color: Color } | null {
    return this.handle.get(square) as { type: PieceSymbol; color: Color } | null;
  }
  put(piece: { type: PieceSymbol; color: Color }, square: string): boolean {
    return this.handle.put(piece.type, piece.color, square);
  }
  remove(square: string): { type: PieceSymbol; color: Color } | null {
    return this.handle.remove(square) as { type: PieceSymbol; color: Color } | null;
  }
  inCheck(): boolean {
    return this.handle.inCheck();
  }
  isCheckmate(): boolean {
    return this.handle.isCheckmate();
  }
  isStalemate(): boolean {
    return this.handle.isStalemate();
  }
  isInsufficientMaterial(): boolean {
    return this.handle.isInsufficientMaterial();
  }
  isThreefoldRepetition(): boolean {
    return this.handle.isThreefoldRepetition();
  }
  isDrawByFiftyMoves(): boolean {
    return this.handle.isDrawByFiftyMoves();
  }
  isDraw(): boolean {
    return this.handle.isDraw();
  }
  isGameOver(): boolean {
    return this.handle.isGameOver();
  }
  /** Sets tags (null removes one) and answers all of them, the Seven Tag Roster first. */
  header(tags: Record<string, string | null> = {}): Record<string, string> {
    for (const [name, value] of Object.entries(tags)) {
      if (value === null) this.handle.removeHeader(name);
      else this.handle.setHeader(name, value);
    }
    return this.handle.headers();
  }
  pgn(options: { maxWidth?: number; newline?: string } = {}): string {
    return this.handle.pgn(options.maxWidth ?? 0, options.newline ?? '\n');
  }
}

// --- the stored tree's operations -----------------------------------------------------------------

export interface AddMoveRequest {
  parentId?: string | null;
  from: string;
  to: string;
  promotion?: PromotionPiece;
  duplicate?: boolean;
  /** Always a variation: analysis moves and moves added to a relayed live game. */
  asAnalysis?: boolean;
}
export type CreatedFlag = { created: boolean };

export function addMove(
  nodes: NodeRecord[],
  startingFen: string | null,
  request: AddMoveRequest,
  newId: string,
): { nodes: NodeRecord[]; node: NodeRecord & CreatedFlag } {
  return checked(loaded().addMove(nodes, startingFen ?? null, { ...request }, newId));
}

export interface AnnotatePatch {
  nag?: number | null;
  nag2?: number | null;
  nag3?: number | null;
  commentBefore?: string | null;
  commentAfter?: string | null;
  boardAnnotations?: Pick<BoardAnnotations, 'arrows' | 'squares'> | null;
  commentColors?: { before?: string | null; after?: string | null };
  clk?: number | null;
}

export function annotateNode(
  nodes: NodeRecord[],
  id: string,
  patch: AnnotatePatch,
): { nodes: NodeRecord[]; id: string } {
  return checked(loaded().annotateNode(nodes, id, { ...patch }));
}

export function deleteNode(
  nodes: NodeRecord[],
  id: string,
): { nodes: NodeRecord[]; ok: true; parentId: string | null } {
  return checked(loaded().deleteNode(nodes, id));
}

export function promoteNode(
  nodes: NodeRecord[],
  id: string,
): { nodes: NodeRecord[]; ok: true; alreadyMain?: true } {
  return checked(loaded().promoteNode(nodes, id));
}

export function truncateNode(
  nodes: NodeRecord[],
  id: string,
): { nodes: NodeRecord[]; ok: true; deleted: number; comment: string | null; commentMoved: boolean } {
  return checked(loaded().truncateNode(nodes, id));
}

export function truncateNodeBefore(
  nodes: NodeRecord[],
  id: string,
): { nodes: NodeRecord[]; ok: true; deleted: number; commentMoved: boolean; startingFen: string | null } {
  return checked(loaded().truncateNodeBefore(nodes, id));
}

export function replaceMove(
  nodes: NodeRecord[],
  startingFen: string | null,
  id: string,
  move: { from: string; to: string; promotion?: PromotionPiece },
): { nodes: NodeRecord[]; ok: true; nodeId: string; removed: number; kept: number; unchanged?: true } {
  return checked(loaded().replaceMove(nodes, startingFen ?? null, id, { ...move }));
}

/** Copy of a game: fresh ids (parents first), tags left behind, the record moved to the target. */
export function copyGame(
  game: GameRecord,
  nodes: NodeRecord[],
  newGameId: string,
  targetCollectionId: string,
  freshId: () => string,
  options: { targetCollection?: CollectionRecord; event?: string } = {},
): { game: GameRecord; nodes: NodeRecord[]; created: CreatedNode[] } {
  const copied = loaded().copyNodes(nodes, freshId) as { nodes: NodeRecord[]; created: CreatedNode[] };
  const copy: GameRecord = { ...game, id: newGameId, databaseId: targetCollectionId, snapshot: null };
  if (options.event !== undefined) copy.event = options.event;
  const target = options.targetCollection;
  if (target) {
    copy.role = target.role;
    copy.databaseName = target.name ?? null;
    copy.databaseShortName = target.shortName ?? null;
    copy.isRepertoireWhite = target.isRepertoireWhite;
    copy.isRepertoireBlack = target.isRepertoireBlack;
    copy.isReference = target.isReference;
    copy.isMyGames = target.isMyGames;
    copy.isModel = target.isModel;
    copy.historyYear = target.historyYear;
  }
  return { game: copy, nodes: copied.nodes, created: copied.created };
}

/** After the server ran a queued operation: temporary id -> server id, matched by parent and position. */
export function matchCreatedNodes(
  created: CreatedNode[],
  serverNodes: NodeRecord[],
  known: Record<string, string> = {},
): Record<string, string> {
  return loaded().matchCreatedNodes(created, serverNodes, known);
}

/** Merges a PGN into the tree (at `anchorNodeId` when given; null merges at the start). */
export function mergePgn(
  nodes: NodeRecord[],
  startingFen: string | null,
  pgn: string,
  freshId: () => string,
  anchorNodeId?: string | null,
): {
  nodes: NodeRecord[];
  created: number;
  updated: number;
  matched: number;
  createdNodes: CreatedNode[];
  startingFen: string | null;
  startingComment: string | null;
} {
  return checked(loaded().mergePgn(nodes, startingFen ?? null, pgn, anchorNodeId, freshId));
}

// --- relayed live games ----------------------------------------------------------------------------

/** The annotation fields the user may set on a live game's move. */
export type LiveField =
  'nag' | 'nag2' | 'commentBefore' | 'commentAfter' | 'boardAnnotations' | 'cbAnnotations';
/** Path key of a broadcast move -> the fields the user set on it (the rest follow the broadcast). */
export type LiveEdited = Record<string, LiveField[]>;

/** Merges a live game's buffer (its broadcast moves and the user's `u` nodes) into fresh broadcast
 * moves. `renamed` maps ids that now name another node (the user's move the broadcast played, a
 * withdrawn move kept as the user's). With the buffer's own broadcast moves it normalises. */
export function mergeLive(
  buffer: NodeRecord[],
  edited: LiveEdited,
  fresh: NodeRecord[],
  freshUserId: () => string,
): { nodes: NodeRecord[]; edited: LiveEdited; renamed: Record<string, string> } {
  return loaded().mergeLive(buffer, edited, fresh, freshUserId) as {
    nodes: NodeRecord[];
    edited: LiveEdited;
    renamed: Record<string, string>;
  };
}

/** `/` and the SAN moves from the first move, per node ("" where the parents cannot be walked). */
export function livePathKeys(nodes: NodeRecord[]): string[] {
  return loaded().livePathKeys(nodes);
}

export function liveFieldsOf(patch: AnnotatePatch): LiveField[] {
  return loaded().liveFieldsOf({ ...patch }) as LiveField[];
}

export function liveFieldsChanged(before: NodeRecord, after: NodeRecord): LiveField[] {
  return loaded().liveFieldsChanged(before, after) as LiveField[];
}

// --- scratch trees (the analysis board) -----------------------------------------------------------

export const scratch = {
  addMove(
    nodes: NodeRecord[],
    startFen: string,
    request: { parentId?: string | null; from: string; to: string; promotion?: PromotionPiece },
    newId: string,
  ): { nodes: NodeRecord[]; node: NodeRecord & CreatedFlag } {
    return checked(loaded().scratchAddMove(nodes, startFen, { ...request }, newId));
  },
  promote(nodes: NodeRecord[], id: string): { nodes: NodeRecord[] } {
    return checked(loaded().scratchPromote(nodes, id));
  },
  delete(nodes: NodeRecord[], id: string): { nodes: NodeRecord[]; parentId: string | null } {
    return checked(loaded().scratchDelete(nodes, id));
  },
  trimFrom(nodes: NodeRecord[], id: string): { nodes: NodeRecord[] } {
    return checked(loaded().scratchTrimFrom(nodes, id));
  },
  trimBefore(nodes: NodeRecord[], startFen: string, id: string): { nodes: NodeRecord[]; startFen: string } {
    return checked(loaded().scratchTrimBefore(nodes, startFen, id));
  },
  /**
   * Merges a parsed game (an `/open-pgn` game with `rootFen`, or `readPgn`'s with `startingFen`) at
   * `anchorId` (null: the start). Fails with code `position_not_in_pgn` when the game never joins.
   */
  merge(
    nodes: NodeRecord[],
    startFen: string,
    anchorId: string | null,
    game: ScratchMergeSource,
    freshId: () => string,
  ): { nodes: NodeRecord[]; created: number; updated: number } {
    return checked(loaded().scratchMerge(nodes, startFen, anchorId, { ...game }, freshId));
  },
};

// --- PGN ------------------------------------------------------------------------------------------------

/** One game, read as the interface reads pasted or merged PGN; null when the start cannot be loaded. */
export function readPgn(pgn: string): ParsedGame | null {
  return loaded().readPgn(pgn) as ParsedGame | null;
}
/** The PGN of a tree that is not stored (analysis board, live games). */
export function writePgn(game: Partial<GameRecord>, nodes: NodeRecord[]): string {
  return loaded().writePgn({ ...game }, nodes);
}
/** Engine lines (UCI moves from `fen`) as a PGN fragment to merge at the current node. */
export function engineLinesToPgn(fen: string, lines: string[][]): string | null {
  return loaded().engineLinesToPgn(fen, lines.map((line) => line.join(' ')).join('\n'));
}
export function looksLikePgn(text: string): boolean {
  return loaded().looksLikePgn(text);
}
/** UTF-8 when the bytes are valid UTF-8, else Windows-1252. */
export function decodePgn(bytes: Uint8Array): string {
  return loaded().decodePgn(bytes);
}
export function downloadName(base: string, fallback: string): string {
  return loaded().downloadName(base, fallback);
}
/** `W130`: a clock moved into a comment, with the side's letter from the user's language. */
export function clockAsText(seconds: number, sideLetter: string): string {
  return loaded().clockAsText(seconds, sideLetter);
}
/** `1:02:03.25` */
export function formatClock(seconds: number): string {
  return loaded().formatClock(seconds);
}
