// The built-in engine's first-line latency in Chromium: a new position to the first `info ... pv`
// line of Stockfish's WebAssembly build in the interface's worker (/sf/stockfish), beside the same
// measure for Stockfish on a pipe. The clock runs inside the page, so no DevTools hop is counted.
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import {
  direct,
  latencies,
  median,
  p95,
  ready,
  runs,
  startCloud,
  POSITIONS,
} from "./common.mjs";

const require = createRequire(join(process.env.NODE_PATH, "x.js"));
const { chromium } = require("@playwright/test");

const cloud = await startCloud(["--serve-ui", resolve("ui/dist")]);
const browser = await chromium.launch({
  executablePath: process.env.VESKLAR_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu"],
});
try {
  const page = await browser.newPage();
  await page.goto(`${cloud.base}/`);
  const builtin = await page.evaluate(
    ({ positions, count }) =>
      new Promise((done, fail) => {
        const worker = new Worker("/sf/stockfish#%2Fsf%2Fstockfish.wasm");
        worker.onerror = (e) => fail(new Error(e.message));
        const times = [];
        const stops = [];
        let t0 = 0;
        let waiting = "uciok";
        const next = () => {
          if (times.length === count) {
            worker.terminate();
            return done({ first: times, stop: stops });
          }
          waiting = "pv";
          t0 = performance.now();
          worker.postMessage(
            `position fen ${positions[times.length % positions.length]}`,
          );
          worker.postMessage("go infinite");
        };
        worker.onmessage = ({ data: line }) => {
          if (waiting === "uciok" && line === "uciok") {
            waiting = "readyok";
            worker.postMessage("isready");
          } else if (waiting === "readyok" && line === "readyok") next();
          else if (
            waiting === "pv" &&
            line.startsWith("info") &&
            line.includes(" pv ")
          ) {
            times.push(performance.now() - t0);
            waiting = "bestmove";
            t0 = performance.now();
            worker.postMessage("stop");
          } else if (waiting === "bestmove" && line.startsWith("bestmove")) {
            stops.push(performance.now() - t0);
            next();
          }
        };
        worker.postMessage("uci");
      }),
    { positions: POSITIONS, count: 5 * runs },
  );
  const d = direct();
  await ready(d);
  const piped = await latencies(d);
  d.close();
  console.log(
    "command: bench/engines/run (built-in engine in Chromium's worker; Stockfish at /usr/games/stockfish)",
  );
  console.log(
    "| measure | built-in engine | peer: Stockfish on a pipe |\n|---|---|---|",
  );
  for (const [what, key] of [
    ["new position to first info pv", "first"],
    ["stop to bestmove", "stop"],
  ]) {
    console.log(
      `| ${what}, median (${builtin[key].length} positions) | ${median(builtin[key]).toFixed(1)} ms | ${median(piped[key]).toFixed(1)} ms |`,
    );
    console.log(
      `| ${what}, p95 | ${p95(builtin[key]).toFixed(1)} ms | ${p95(piped[key]).toFixed(1)} ms |`,
    );
  }
} finally {
  await browser.close();
  await cloud.stop();
}
