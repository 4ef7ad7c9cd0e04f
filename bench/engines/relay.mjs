// Relay overhead and first-line latency; see run.
import { createRequire } from "node:module";
import { join } from "node:path";
import {
  direct,
  latencies,
  median,
  p95,
  ready,
  runs,
  session,
  startCloud,
  POSITIONS,
  signUp,
} from "./common.mjs";

const require = createRequire(join(process.env.NODE_PATH, "x.js"));
const WebSocket = require("ws");
const NODES = 5000000;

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

const cloud = await startCloud();
try {
  const token = await signUp(cloud.base);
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
    `| new position to first info pv, median | relay ${median(latRelay.first).toFixed(1)} ms | direct ${median(latDirect.first).toFixed(1)} ms | | |`,
  );
  rows.push(
    `| new position to first info pv, p95 | relay ${p95(latRelay.first).toFixed(1)} ms | direct ${p95(latDirect.first).toFixed(1)} ms | | |`,
  );
  console.log("command: bench/engines/run (Stockfish at /usr/games/stockfish)");
  console.log(
    "| measure | Vesklar | peer | ratio | target |\n|---|---|---|---|---|",
  );
  for (const row of rows) console.log(row);
} finally {
  await cloud.stop();
}
