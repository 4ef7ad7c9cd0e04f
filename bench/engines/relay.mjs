// Relay overhead and first-line latency; see run.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

const require = createRequire(join(process.env.NODE_PATH, "x.js"));
const WebSocket = require("ws");
const stockfish = "/usr/games/stockfish";
const runs = Number(process.env.BENCH_RUNS ?? 3);
const NODES = 5000000;
const POSITIONS = [
  "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3",
  "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 8",
  "2r3k1/pp3ppp/4p3/3pP3/3P4/P4N2/1P3PPP/2R3K1 b - - 0 24",
  "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
];

// One line-based engine session: `send` a command, `until` a line matching a test.
function session(send, subscribe) {
  const waiting = [];
  subscribe((line) => {
    for (const w of [...waiting])
      if (w.test(line)) waiting.splice(waiting.indexOf(w), 1) && w.done(line);
  });
  return {
    send,
    until: (test) => new Promise((done) => waiting.push({ test, done })),
  };
}

function direct() {
  const child = spawn(stockfish, [], { stdio: ["pipe", "pipe", "ignore"] });
  const lines = createInterface({ input: child.stdout });
  const s = session(
    (c) => child.stdin.write(c + "\n"),
    (f) => lines.on("line", f),
  );
  s.close = () => child.kill();
  return s;
}

async function relayed(base, token) {
  const ws = new WebSocket(
    `${base.replace("http", "ws")}/api/engine/ws?token=${token}&engine=sf`,
  );
  await new Promise((ok, fail) => ws.on("open", ok).on("error", fail));
  const s = session(
    (c) => ws.send(c),
    (f) => ws.on("message", (d) => f(String(d))),
  );
  s.close = () => ws.close();
  return s;
}

async function ready(s) {
  s.send("uci");
  await s.until((l) => l === "uciok");
  s.send("isready");
  await s.until((l) => l === "readyok");
}

async function nps(s) {
  let last = 0;
  const seen = s.until((l) => {
    const m = / nps (\d+)/.exec(l);
    if (m) last = Number(m[1]);
    return l.startsWith("bestmove");
  });
  s.send("ucinewgame");
  s.send(`position fen ${POSITIONS[1]}`);
  s.send(`go nodes ${NODES}`);
  await seen;
  return last;
}

async function latencies(s) {
  const out = [];
  for (let i = 0; i < 5 * runs; i += 1) {
    const fen = POSITIONS[i % POSITIONS.length];
    const t0 = performance.now();
    const first = s.until((l) => l.startsWith("info") && l.includes(" pv "));
    s.send(`position fen ${fen}`);
    s.send("go infinite");
    await first;
    out.push(performance.now() - t0);
    const best = s.until((l) => l.startsWith("bestmove"));
    s.send("stop");
    await best;
  }
  return out;
}

const median = (xs) =>
  [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const p95 = (xs) =>
  [...xs].sort((a, b) => a - b)[Math.ceil(0.95 * xs.length) - 1];

async function startCloud() {
  const dir = mkdtempSync(join(tmpdir(), "vesklar-bench-engines-"));
  const child = spawn(
    process.env.VESKLAR_SERVER_BIN,
    [
      "--mode",
      "cloud",
      "--data-dir",
      join(dir, "pg"),
      "--api-port",
      "0",
      "--email-verification",
      "off",
    ],
    { stdio: ["pipe", "pipe", "inherit"] },
  );
  const port = await new Promise((ok) =>
    createInterface({ input: child.stdout }).on("line", (l) => {
      const m = /^VESKLAR_READY (\d+)$/.exec(l);
      if (m) ok(Number(m[1]));
    }),
  );
  return {
    base: `http://127.0.0.1:${port}`,
    stop: () =>
      new Promise((ok) => {
        child.once(
          "exit",
          () => (rmSync(dir, { recursive: true, force: true }), ok()),
        );
        child.stdin.write("shutdown\n");
      }),
  };
}

async function post(url, body) {
  const res = await fetch(url, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  return res.json();
}

const cloud = await startCloud();
try {
  await post(`${cloud.base}/api/auth/register`, {
    name: "Bench",
    email: "bench@example.com",
    password: "bench password",
  });
  const { token } = await post(`${cloud.base}/api/auth/login`, {
    login: "bench@example.com",
    password: "bench password",
  });
  const rows = [];
  const npsDirect = [];
  const npsRelay = [];
  for (let i = 0; i < runs; i += 1) {
    const d = direct();
    await ready(d);
    npsDirect.push(await nps(d));
    d.close();
    const r = await relayed(cloud.base, token);
    await ready(r);
    npsRelay.push(await nps(r));
    r.close();
  }
  const d = direct();
  await ready(d);
  const latDirect = await latencies(d);
  d.close();
  const r = await relayed(cloud.base, token);
  await ready(r);
  const latRelay = await latencies(r);
  r.close();
  const ratio = median(npsRelay) / median(npsDirect);
  rows.push(
    `| nodes/s at go nodes ${NODES} (median of ${runs}) | relay ${median(npsRelay)} | direct ${median(npsDirect)} | ${(100 * ratio).toFixed(1)} % | >= 95 % |`,
  );
  rows.push(
    `| new position to first info pv, median | relay ${median(latRelay).toFixed(1)} ms | direct ${median(latDirect).toFixed(1)} ms | | |`,
  );
  rows.push(
    `| new position to first info pv, p95 | relay ${p95(latRelay).toFixed(1)} ms | direct ${p95(latDirect).toFixed(1)} ms | | |`,
  );
  console.log("command: bench/engines/run (Stockfish at /usr/games/stockfish)");
  console.log(
    "| measure | Vesklar | peer | ratio | target |\n|---|---|---|---|---|",
  );
  for (const row of rows) console.log(row);
} finally {
  await cloud.stop();
}
