// Engine lines to SAN (the analysis panel's conversion) in WebAssembly: 20 lines of 20 moves.
import { loadCore, timed } from './wasm.mjs';

const core = await loadCore();
const fen = 'r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3';

// Twenty different legal lines of twenty plies, made with the core's own game object.
const game = new core.GameHandle();
const lines = [];
let seed = 12345;
const random = (n) => {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed % n;
};
while (lines.length < 20) {
  game.load(fen);
  const line = [];
  for (let ply = 0; ply < 20; ply++) {
    const moves = game.moves('', '', true);
    if (moves.length === 0) break;
    const m = moves[random(moves.length)];
    game.moveSan(m.san, true);
    line.push(m.lan);
  }
  if (line.length === 20) lines.push(line);
}
game.delete();

const calls = 2000;
const text = lines.map((l) => l.join(' ')).join('\n'); // as the interface's wrapper passes them
core.engineLinesToPgn(fen, text); // warm up
const t = timed(() => {
  let length = 0;
  for (let i = 0; i < calls; i++) length += core.engineLinesToPgn(fen, text).length;
  return length;
});
console.log(
  `engine lines to PGN (20 lines x 20 moves, wasm): ${((t.seconds / calls) * 1e6).toFixed(0)} us per call (${calls} calls)`,
);
