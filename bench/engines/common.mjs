// Shared by the engine benchmarks: positions, a line-based engine session, Stockfish on a pipe,
// first-line latency, a cloud-mode server on 127.0.0.1, median and p95.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

export const stockfish = "/usr/games/stockfish";
export const runs = Number(process.env.BENCH_RUNS ?? 3);
export const POSITIONS = [
  "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3",
  "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 8",
  "2r3k1/pp3ppp/4p3/3pP3/3P4/P4N2/1P3PPP/2R3K1 b - - 0 24",
  "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
];

// One line-based engine session: `send` a command, `until` a line matching a test.
export function session(send, subscribe) {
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

export function direct() {
  const child = spawn(stockfish, [], { stdio: ["pipe", "pipe", "ignore"] });
  const lines = createInterface({ input: child.stdout });
  const s = session(
    (c) => child.stdin.write(c + "\n"),
    (f) => lines.on("line", f),
  );
  s.close = () => child.kill();
  return s;
}

export async function ready(s) {
  s.send("uci");
  await s.until((l) => l === "uciok");
  s.send("isready");
  await s.until((l) => l === "readyok");
}

/** Per position: new position to the first `info ... pv` line, and `stop` to `bestmove`. */
export async function latencies(s) {
  const first = [];
  const stop = [];
  for (let i = 0; i < 5 * runs; i += 1) {
    const fen = POSITIONS[i % POSITIONS.length];
    const t0 = performance.now();
    const pv = s.until((l) => l.startsWith("info") && l.includes(" pv "));
    s.send(`position fen ${fen}`);
    s.send("go infinite");
    await pv;
    first.push(performance.now() - t0);
    const t1 = performance.now();
    const best = s.until((l) => l.startsWith("bestmove"));
    s.send("stop");
    await best;
    stop.push(performance.now() - t1);
  }
  return { first, stop };
}

export const median = (xs) =>
  [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
export const p95 = (xs) =>
  [...xs].sort((a, b) => a - b)[Math.ceil(0.95 * xs.length) - 1];

export async function startCloud(extraArgs = []) {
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
      ...extraArgs,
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

async function post(base, path, body, token) {
  const answer = await fetch(`${base}/api${path}`, {
    method: "POST",
    headers: {
      "Content-Type": "application/json",
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
    },
    body: JSON.stringify(body ?? {}),
  });
  if (!answer.ok)
    throw new Error(`${path}: ${answer.status} ${await answer.text()}`);
  return answer.json();
}

/** A new account past the welcome assistant; its session token. */
export async function signUp(base) {
  const who = {
    name: "Bench",
    email: "bench@example.com",
    password: "bench password",
  };
  await post(base, "/auth/register", { ...who, website: "", lang: "en" });
  const { token } = await post(base, "/auth/login", {
    login: who.email,
    username: who.email,
    password: who.password,
  });
  await post(base, "/onboarding/skip", {}, token);
  return token;
}
