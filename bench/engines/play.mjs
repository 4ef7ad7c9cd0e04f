// The engine opponent through the play page: per level, engine moves from the practice positions
// where the engine moves first (each played again with "Try again"), timed by the page's own
// performance marks from the request to the move on the screen; beside Debian's Stockfish on a pipe
// with the same `Skill Level` and `go movetime`. Also the built-in worker's start to `readyok`.
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { direct, median, p95, ready, signUp, startCloud } from "./common.mjs";

const require = createRequire(join(process.env.NODE_PATH, "x.js"));
const { chromium } = require("@playwright/test");

const MOVES = Number(process.env.BENCH_MOVES ?? 20);
const STARTS = Number(process.env.BENCH_RUNS ?? 3) * 2;
// The catalogue's positions where the user's side is not to move.
const ENGINE_FIRST = [
  "kp_draw-1",
  "kp_draw-2",
  "kp_draw-3",
  "kp_draw-4",
  "kp_draw-5",
  "iqp-2",
];
const LEVELS = [
  [1, 0, 100],
  [2, 2, 150],
  [3, 4, 200],
  [4, 7, 300],
  [5, 10, 400],
  [6, 13, 600],
  [7, 16, 800],
  [8, 20, 1200],
];

const cloud = await startCloud(["--serve-ui", resolve("ui/dist")]);
const browser = await chromium.launch({
  executablePath: process.env.VESKLAR_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu"],
});
try {
  const token = await signUp(cloud.base);
  const page = await browser.newPage();
  await page.addInitScript((t) => localStorage.setItem("token", t), token);
  await page.goto(`${cloud.base}/`);

  // worker start to readyok, in the page
  const starts = await page.evaluate(async (count) => {
    const out = [];
    for (let i = 0; i < count; i += 1) {
      out.push(
        await new Promise((done, fail) => {
          const t0 = performance.now();
          const worker = new Worker("/sf/stockfish#%2Fsf%2Fstockfish.wasm");
          worker.onerror = (e) => fail(new Error(e.message));
          worker.onmessage = ({ data: line }) => {
            if (line === "uciok") worker.postMessage("isready");
            if (line === "readyok") {
              worker.terminate();
              done(performance.now() - t0);
            }
          };
          worker.postMessage("uci");
        }),
      );
    }
    return out;
  }, STARTS);

  const engineMove = async () => {
    await page.waitForFunction(
      () => performance.getEntriesByName("vk-play-engine-drawn").length > 0,
      null,
      { timeout: 30_000 },
    );
    return page.evaluate(() => {
      const asked = performance.getEntriesByName("vk-play-engine-asked").at(-1);
      const drawn = performance.getEntriesByName("vk-play-engine-drawn").at(-1);
      performance.clearMarks();
      return {
        ms: drawn.startTime - asked.startTime,
        depth: drawn.detail.depth,
        movetime: drawn.detail.movetimeMs,
      };
    });
  };

  const rows = [];
  const pipe = direct();
  await ready(pipe);
  for (const [level, skill, movetime] of LEVELS) {
    const measured = [];
    const fens = [];
    for (let i = 0; measured.length < MOVES; i += 1) {
      const id = ENGINE_FIRST[i % ENGINE_FIRST.length];
      const times = Math.ceil(
        (MOVES - measured.length) /
          (ENGINE_FIRST.length - (i % ENGINE_FIRST.length)),
      );
      await page.evaluate(
        (l) => localStorage.setItem("vkPracticeLevel", String(l)),
        level,
      );
      await page.goto(`${cloud.base}/play?pos=${id}`);
      // the first move waits for the worker to start: not counted
      await engineMove();
      fens.push(
        await page
          .getByTestId("play-page")
          .locator("[data-start-fen]")
          .getAttribute("data-start-fen"),
      );
      for (let k = 0; k < times && measured.length < MOVES; k += 1) {
        await page.getByTestId("play-resign").click();
        await page.getByTestId("play-try-again").click();
        measured.push(await engineMove());
      }
    }
    // the same searches on a pipe
    const piped = [];
    pipe.send(`setoption name Skill Level value ${skill}`);
    for (let i = 0; i < MOVES; i += 1) {
      let depth = 0;
      const t0 = performance.now();
      const best = pipe.until((line) => {
        const m = /^info depth (\d+)/.exec(line);
        if (m) depth = Number(m[1]);
        return line.startsWith("bestmove");
      });
      pipe.send(`position fen ${fens[i % fens.length]}`);
      pipe.send(`go movetime ${movetime}`);
      await best;
      piped.push({ ms: performance.now() - t0, depth, movetime });
    }
    rows.push({ level, skill, movetime, measured, piped });
  }
  pipe.close();

  const ms = (xs) => xs.map((x) => x.ms);
  const over = (xs) => xs.map((x) => x.ms - x.movetime);
  const depth = (xs) => xs.map((x) => x.depth);
  console.log(
    `command: bench/engines/play.mjs via bench/engines/run (${MOVES} engine moves a level through the play page in Chromium; Stockfish at /usr/games/stockfish on a pipe)`,
  );
  console.log(
    "| level (skill, move time) | page: latency median / p95 | page: overshoot median / p95 | page: depth median | pipe: latency median / p95 | pipe: overshoot median / p95 | pipe: depth median |",
  );
  console.log("|---|---|---|---|---|---|---|");
  for (const r of rows)
    console.log(
      `| ${r.level} (${r.skill}, ${r.movetime} ms) | ${median(ms(r.measured)).toFixed(0)} / ${p95(ms(r.measured)).toFixed(0)} ms | ${median(over(r.measured)).toFixed(0)} / ${p95(over(r.measured)).toFixed(0)} ms | ${median(depth(r.measured))} | ${median(ms(r.piped)).toFixed(0)} / ${p95(ms(r.piped)).toFixed(0)} ms | ${median(over(r.piped)).toFixed(1)} / ${p95(over(r.piped)).toFixed(1)} ms | ${median(depth(r.piped))} |`,
    );
  console.log(
    `| worker start to readyok (${starts.length} starts) | median ${median(starts).toFixed(0)} ms, p95 ${p95(starts).toFixed(0)} ms | | | | | |`,
  );
} finally {
  await browser.close();
  await cloud.stop();
}
