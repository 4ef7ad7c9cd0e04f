// Loads the interface's WebAssembly chess core in Node (the binary is read from disk).
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const dir = fileURLToPath(new URL('../../ui/core/chess/wasm/', import.meta.url));

export async function loadCore() {
  const { default: create } = await import(`${dir}vesklar-chess.mjs`);
  return create({ wasmBinary: readFileSync(`${dir}vesklar-chess.wasm`) });
}

export function timed(fn) {
  const t0 = process.hrtime.bigint();
  const result = fn();
  return { result, seconds: Number(process.hrtime.bigint() - t0) / 1e9 };
}
