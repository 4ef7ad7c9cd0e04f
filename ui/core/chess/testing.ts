// Loads the WebAssembly chess core in Node (Vitest), where the binary is read from disk.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { loadChessCore } from './index';

export async function loadChessCoreForTests(): Promise<void> {
  const path = fileURLToPath(new URL('./wasm/vesklar-chess.wasm', import.meta.url));
  await loadChessCore(readFileSync(path));
}
