// Types of the generated WebAssembly module (built from chess/wasm into ./wasm/). The wrapper in
// index.ts gives the records their precise types; here they cross as plain objects.
declare module '*/vesklar-chess.mjs' {
  type Obj = Record<string, unknown>;
  export interface GameHandle {
    load(fen: string): Obj;
    fen(): string;
    turn(): string;
    moveNumber(): number;
    moveSquares(from: string, to: string, promotion: string): Obj;
    moveSan(san: string, strict: boolean): Obj;
    moves(square: string, piece: string, verbose: boolean): unknown[];
    history(verbose: boolean): unknown[];
    undo(): boolean;
    reset(): void;
    clear(): void;
    get(square: string): Obj | null;
    put(type: string, color: string, square: string): boolean;
    remove(square: string): Obj | null;
    inCheck(): boolean;
    isCheckmate(): boolean;
    isStalemate(): boolean;
    isInsufficientMaterial(): boolean;
    isThreefoldRepetition(): boolean;
    isDrawByFiftyMoves(): boolean;
    isDraw(): boolean;
    isGameOver(): boolean;
    setHeader(name: string, value: string): void;
    removeHeader(name: string): void;
    headers(): Record<string, string>;
    pgn(maxWidth: number, newline: string): string;
    delete(): void;
  }
  export interface ChessModule {
    GameHandle: new () => GameHandle;
    startFen(): string;
    validateFen(fen: string): { ok: boolean; error?: string };
    completeFen(fen: string): string;
    normaliseStartFen(fen: string): string;
    fenFullmove(fen: string): number;
    parseUciOption(line: string): Obj | null;
    uciOptionValue(value: unknown, option: object | null): string | null;
    fenFourFields(fen: string): string;
    samePosition(a: string, b: string): boolean;
    nullMovePosition(fen: string): string | null;
    fenHash(fen: string): string;
    perft(fen: string, depth: number): number;
    sanEquivalent(played: string, expected: string): boolean;
    forcedMate(fen: string, maxMoves: number, budget: number | undefined, firstMove: string | undefined): Obj;
    addMove(nodes: unknown[], startingFen: string | null, request: Obj, newId: string): Obj;
    annotateNode(nodes: unknown[], id: string, patch: Obj): Obj;
    deleteNode(nodes: unknown[], id: string): Obj;
    promoteNode(nodes: unknown[], id: string): Obj;
    truncateNode(nodes: unknown[], id: string): Obj;
    truncateNodeBefore(nodes: unknown[], id: string): Obj;
    replaceMove(nodes: unknown[], startingFen: string | null, id: string, move: Obj): Obj;
    copyNodes(nodes: unknown[], freshId: () => string): Obj;
    matchCreatedNodes(created: unknown[], serverNodes: unknown[], known: Obj): Record<string, string>;
    mergePgn(
      nodes: unknown[],
      startingFen: string | null,
      pgn: string,
      anchorNodeId: string | null | undefined,
      freshId: () => string,
    ): Obj;
    mergeLive(buffer: unknown[], edited: Obj, fresh: unknown[], freshId: () => string): Obj;
    livePathKeys(nodes: unknown[]): string[];
    liveFieldsOf(patch: Obj): string[];
    liveFieldsChanged(before: unknown, after: unknown): string[];
    scratchAddMove(nodes: unknown[], startFen: string, request: Obj, newId: string): Obj;
    scratchPromote(nodes: unknown[], id: string): Obj;
    scratchDelete(nodes: unknown[], id: string): Obj;
    scratchTrimFrom(nodes: unknown[], id: string): Obj;
    scratchTrimBefore(nodes: unknown[], startFen: string, id: string): Obj;
    scratchMerge(
      nodes: unknown[],
      startFen: string,
      anchorId: string | null,
      game: Obj,
      freshId: () => string,
    ): Obj;
    readPgn(pgn: string): Obj | null;
    writePgn(game: Obj, nodes: unknown[]): string;
    engineLinesToPgn(fen: string, lines: string): string | null;
    looksLikePgn(text: string): boolean;
    decodePgn(bytes: Uint8Array): string;
    downloadName(base: string, fallback: string): string;
    clockAsText(seconds: number, letter: string): string;
    formatClock(seconds: number): string;
  }
  const createVesklarChess: (options: { wasmBinary: ArrayBuffer | Uint8Array }) => Promise<ChessModule>;
  export default createVesklarChess;
}
