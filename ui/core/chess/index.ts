// The chess core, compiled to WebAssembly. Load it once at start-up with loadChessCore(); every
// call after that is synchronous.
import createVesklarChess, { type ChessModule } from './wasm/vesklar-chess.mjs';
import wasmUrl from './wasm/vesklar-chess.wasm?url';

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
  core = await createVesklarChess({ wasmBinary: wasmBinary ?? (await readBinary(wasmUrl)) });
}

function loaded(): ChessModule {
  if (!core) throw new Error('chess core not loaded: call loadChessCore() first');
  return core;
}

export function startFen(): string {
  return loaded().startFen();
}
