// Perft in WebAssembly (our core) against chess.js on the same positions, nodes per second.
import { Chess } from 'chess.js';
import { loadCore, timed } from './wasm.mjs';

const positions = [
  { name: 'start', fen: 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1', wasm: 6, chessjs: 4 },
  { name: 'kiwipete', fen: 'r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1', wasm: 5, chessjs: 3 },
];

const core = await loadCore();
const fmt = (n) => Math.round(n).toLocaleString('en-US');
for (const p of positions) {
  const w = timed(() => core.perft(p.fen, p.wasm));
  const wNps = w.result / w.seconds;
  const game = new Chess(p.fen);
  const c = timed(() => game.perft(p.chessjs));
  const cNps = c.result / c.seconds;
  console.log(
    `perft ${p.name}: wasm depth ${p.wasm} ${fmt(w.result)} nodes in ${w.seconds.toFixed(2)} s = ${fmt(wNps)} nodes/s | ` +
      `chess.js depth ${p.chessjs} ${fmt(c.result)} nodes in ${c.seconds.toFixed(2)} s = ${fmt(cNps)} nodes/s | ` +
      `ratio ${(wNps / cNps).toFixed(1)}x (target >= 20x)`,
  );
}
