// Loads the WebAssembly chess core in Node (Vitest), where the binary is read from disk.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadChessCore } from './index';

export async function loadChessCoreForTests(): Promise<void> {
  // Under jsdom the module's URL is an http one; the runner still gives its folder.
  const url = new URL('./wasm/vesklar-chess.wasm', import.meta.url);
  const path = url.protocol === 'file:' ? fileURLToPath(url) : join(__dirname, 'wasm', 'vesklar-chess.wasm');
  await loadChessCore(readFileSync(path));
}
