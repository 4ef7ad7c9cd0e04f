// Types of the generated WebAssembly module (built from chess/wasm into ./wasm/).
declare module '*/vesklar-chess.mjs' {
  export interface ChessModule {
    startFen(): string;
  }
  const createVesklarChess: (options: { wasmBinary: ArrayBuffer | Uint8Array }) => Promise<ChessModule>;
  export default createVesklarChess;
}
