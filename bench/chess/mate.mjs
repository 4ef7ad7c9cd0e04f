// Forced-mate search (the tactics drills' check of an alternative mate) at the drills' budget of
// 60,000 positions: native (vesklar-chess run) and WebAssembly in Node, beside Stockfish's
// "go mate k" on the same positions. The positions where the search spends its whole budget are the
// drills' worst case; the mates it finds are there for scale.
// Usage: node mate.mjs VESKLAR_CHESS_BIN STOCKFISH
import { spawn, spawnSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import { loadCore, timed } from './wasm.mjs';

const [bin, stockfish] = process.argv.slice(2);
const budget = 60000;
const repeats = 20;
// Stockfish's "go mate k" searches until it finds a mate: where there is none within k it would not
// stop, so it gets this many milliseconds.
const stockfishCapMs = 5000;

const positions = [
  // The budget runs out:
  { name: 'KRK, mate in 6', fen: 'k7/8/8/8/8/2K5/8/1R6 w - - 0 1', k: 6 },
  { name: 'KRK, none in 5', fen: 'k7/8/8/8/8/2K5/8/1R6 w - - 0 1', k: 5 },
  {
    name: 'Kiwipete, none in 4',
    fen: 'r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1',
    k: 4,
  },
  {
    name: 'middlegame, none in 4',
    fen: 'r1b2rk1/pp1nqppp/2p1p3/3p4/2PPn3/2NBPN2/PPQ2PPP/R4RK1 w - - 0 1',
    k: 4,
  },
  // Mates of tactics exercises:
  {
    name: 'sacrifice, mate in 2',
    fen: '2r3k1/5ppp/8/8/8/8/4QPPP/4R1K1 w - - 0 1',
    k: 2,
  },
  {
    name: 'smothered, mate in 3',
    fen: 'r5k1/5Npp/8/8/2Q5/8/8/7K w - - 0 1',
    k: 3,
  },
];

const core = await loadCore();
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Wall time is what a user waits for; CPU time is printed too because the machine may be shared.
function cpuTimed(fn) {
  const c0 = process.cpuUsage();
  const t = timed(fn);
  const c = process.cpuUsage(c0);
  return {
    result: t.result,
    wallMs: t.seconds * 1000,
    cpuMs: (c.user + c.system) / 1000,
  };
}

function wasmRun({ fen, k }) {
  core.forcedMate(fen, k, budget, undefined); // warm up
  const wall = [];
  const cpu = [];
  let answer;
  for (let i = 0; i < repeats; i++) {
    const t = cpuTimed(() => core.forcedMate(fen, k, budget, undefined));
    wall.push(t.wallMs);
    cpu.push(t.cpuMs);
    answer = t.result;
  }
  return { wallMs: median(wall), cpuMs: median(cpu), answer };
}

// One process answers `repeats` copies of the request, and one a single copy: the difference is the
// searches without the process start. CPU time from /usr/bin/time.
function nativeRun({ fen, k }) {
  const line = JSON.stringify({ op: 'forcedMate', fen, maxMoves: k, budget });
  const measure = (n) => {
    const t0 = process.hrtime.bigint();
    const r = spawnSync('/usr/bin/time', ['-f', '%U %S', bin, 'run'], {
      input: `${line}\n`.repeat(n),
      encoding: 'utf8',
    });
    const wall = Number(process.hrtime.bigint() - t0) / 1e6;
    const [user, sys] = r.stderr.trim().split('\n').pop().split(' ').map(Number);
    return { out: r.stdout, wall, cpu: (user + sys) * 1000 };
  };
  measure(1);
  const one = measure(1);
  const many = measure(repeats + 1);
  const answer = JSON.parse(one.out.trim());
  return {
    wallMs: (many.wall - one.wall) / repeats,
    cpuMs: (many.cpu - one.cpu) / repeats,
    answer,
  };
}

function startStockfish() {
  const proc = spawn(stockfish, [], { stdio: ['pipe', 'pipe', 'ignore'] });
  const lines = createInterface({ input: proc.stdout });
  const waiting = [];
  lines.on('line', (l) => waiting.forEach((w) => w(l)));
  const send = (c) => proc.stdin.write(`${c}\n`);
  const until = (pred) =>
    new Promise((resolve) => {
      const seen = [];
      const w = (l) => {
        seen.push(l);
        if (pred(l)) {
          waiting.splice(waiting.indexOf(w), 1);
          resolve(seen);
        }
      };
      waiting.push(w);
    });
  return {
    async ready() {
      send('uci');
      await until((l) => l === 'uciok');
    },
    async mate({ fen, k }) {
      send('ucinewgame');
      send('isready');
      await until((l) => l === 'readyok');
      send(`position fen ${fen}`);
      const t0 = process.hrtime.bigint();
      send(`go mate ${k} movetime ${stockfishCapMs}`);
      const seen = await until((l) => l.startsWith('bestmove'));
      const ms = Number(process.hrtime.bigint() - t0) / 1e6;
      const last = seen.filter((l) => / score /.test(l)).pop() ?? '';
      const mate = / score mate (\d+)/.exec(last);
      const nodes = / nodes (\d+)/.exec(last);
      return {
        ms,
        mate: mate && Number(mate[1]) <= k ? Number(mate[1]) : null,
        nodes: nodes ? nodes[1] : '?',
      };
    },
    quit() {
      send('quit');
    },
  };
}

const ms = (r) => `${r.wallMs.toFixed(1).padStart(5)} ms wall ${r.cpuMs.toFixed(1).padStart(5)} ms cpu`;
const describe = (a) => (a.result === 'mate' ? `mate in ${a.moves} (${a.san})` : a.result);
const sf = startStockfish();
await sf.ready();
console.log(
  `forced mate, budget ${budget} positions: median of ${repeats} searches; Stockfish "go mate k", cap ${stockfishCapMs} ms`,
);
for (const p of positions) {
  const native = nativeRun(p);
  const wasm = wasmRun(p);
  const peer = await sf.mate(p);
  console.log(
    `${p.name.padEnd(22)} k=${p.k}: ${describe(wasm.answer).padEnd(18)} visited ${String(wasm.answer.visited).padStart(5)}` +
      ` | native ${ms(native)} | wasm ${ms(wasm)} (target < 50 ms)` +
      ` | stockfish ${(peer.mate ? `mate in ${peer.mate}` : 'no mate').padEnd(10)} ${peer.ms.toFixed(0).padStart(5)} ms, ${peer.nodes} nodes`,
  );
  if (describe(native.answer) !== describe(wasm.answer))
    throw new Error(`native and wasm disagree on ${p.name}`);
}
sf.quit();
