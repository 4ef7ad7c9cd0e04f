// Fan-out of a live class: STUDENTS streams (seats taken as guests), MOVES board states pushed by the
// coach one after another; for each, the time from the coach's PUT until the last student has it.
// The peer is a plain Node event-stream broadcaster (its own process) fed the same states the same way.
//   node class_fanout.mjs vesklar <coach token> <base> [<second instance's base>]
//   node class_fanout.mjs peer            (starts the broadcaster and measures it)
//   node class_fanout.mjs serve-peer      (the broadcaster alone: prints its port)
import http from "node:http";
import { spawn } from "node:child_process";
import { fileURLToPath } from "node:url";

const STUDENTS = Number(process.env.STUDENTS ?? 200);
const MOVES = Number(process.env.MOVES ?? 500);
const JOIN_AT_ONCE = 20;

// A knight shuffle: legal however long, no capture or pawn move, so the position after n half-moves
// is one of four and its clocks are n and 1 + n/2 (n stays under 100).
const SHUFFLE = ["Nf3", "Nf6", "Ng1", "Ng8"];
const PLACEMENTS = [
  ["rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR"],
  ["rnbqkbnr/pppppppp/8/8/8/5N2/PPPPPPPP/RNBQKB1R"],
  ["rnbqkb1r/pppppppp/5n2/8/8/5N2/PPPPPPPP/RNBQKB1R"],
  ["rnbqkb1r/pppppppp/5n2/8/8/8/PPPPPPPP/RNBQKBNR"],
];
function boardAfter(i) {
  const n = (i % 99) + 1;
  const moves = Array.from({ length: n }, (_, k) => SHUFFLE[k % 4]);
  const fen = `${PLACEMENTS[n % 4]} ${n % 2 ? "b" : "w"} KQkq - ${n} ${1 + Math.floor(n / 2)}`;
  return { title: `m${i}`, fen, moves };
}

function request(method, url, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : JSON.stringify(body);
    const req = http.request(
      url,
      {
        method,
        headers: {
          ...(data ? { "Content-Type": "application/json" } : {}),
          ...headers,
        },
      },
      (res) => {
        let text = "";
        res.setEncoding("utf8");
        res.on("data", (c) => (text += c));
        res.on("end", () =>
          res.statusCode >= 400
            ? reject(new Error(`${method} ${url}: ${res.statusCode} ${text}`))
            : resolve(text ? JSON.parse(text) : null),
        );
      },
    );
    req.on("error", reject);
    req.end(data);
  });
}

// Every stream counts, per pushed title, the students that have it; `arrived(i)` settles when all do.
class Audience {
  constructor() {
    this.counts = new Map();
    this.waiters = new Map();
    this.streams = [];
  }
  open(url) {
    return new Promise((resolve, reject) => {
      const seen = new Set();
      let buffer = "";
      let first = true;
      const req = http.get(
        url,
        { agent: false, headers: { Accept: "text/event-stream" } },
        (res) => {
          if (res.statusCode !== 200)
            return reject(new Error(`stream ${url}: ${res.statusCode}`));
          res.setEncoding("utf8");
          res.on("data", (chunk) => {
            buffer += chunk;
            let end;
            while ((end = buffer.indexOf("\n\n")) >= 0) {
              const frame = buffer.slice(0, end);
              buffer = buffer.slice(end + 2);
              if (!frame.startsWith("event: state")) continue;
              this.lastFrameBytes = frame.length;
              if (first) {
                first = false;
                resolve();
              }
              const title = /"title":"m(\d+)"/.exec(frame)?.[1];
              if (title !== undefined && !seen.has(title)) {
                seen.add(title);
                this.count(Number(title));
              }
            }
          });
        },
      );
      req.on("error", reject);
      this.streams.push(req);
    });
  }
  count(i) {
    const n = (this.counts.get(i) ?? 0) + 1;
    this.counts.set(i, n);
    if (n === this.streams.length) this.waiters.get(i)?.();
  }
  arrived(i) {
    if (this.counts.get(i) === this.streams.length) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const timer = setTimeout(
        () =>
          reject(
            new Error(
              `move ${i} reached ${this.counts.get(i) ?? 0} of ${this.streams.length}`,
            ),
          ),
        10000,
      );
      this.waiters.set(i, () => (clearTimeout(timer), resolve()));
    });
  }
  close() {
    for (const s of this.streams) s.destroy();
  }
}

function percentile(sorted, p) {
  return sorted[
    Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))
  ];
}

// Joins every student (JOIN_AT_ONCE at a time), then pushes the moves; prints one line of figures.
async function measure(label, joinOne, push) {
  const audience = new Audience();
  const joinStart = performance.now();
  for (let i = 0; i < STUDENTS; i += JOIN_AT_ONCE) {
    const batch = [];
    for (let k = i; k < Math.min(STUDENTS, i + JOIN_AT_ONCE); ++k)
      batch.push(joinOne(k, audience));
    await Promise.all(batch);
  }
  const joined = performance.now() - joinStart;
  const times = [];
  const answered = [];
  for (let i = 0; i < MOVES; ++i) {
    const t0 = performance.now();
    const arrived = audience.arrived(i);
    await push(boardAfter(i));
    answered.push(performance.now() - t0);
    await arrived;
    times.push(performance.now() - t0);
  }
  answered.sort((a, b) => a - b);
  audience.close();
  times.sort((a, b) => a - b);
  console.log(
    `${label.padEnd(30)} ${(joined / 1000).toFixed(2).padStart(8)} s ${percentile(times, 50).toFixed(1).padStart(8)} ms ${percentile(times, 99).toFixed(1).padStart(8)} ms ${String(audience.lastFrameBytes).padStart(10)} ${percentile(answered, 50).toFixed(1).padStart(8)} ms`,
  );
}

async function measureVesklar(token, bases) {
  const coach = { Authorization: `Bearer ${token}` };
  const { code } = await request(
    "POST",
    `${bases[0]}/class`,
    { state: boardAfter(-1) },
    coach,
  );
  const label =
    bases.length > 1
      ? `vesklar, ${bases.length} instances`
      : "vesklar, 1 instance";
  await measure(
    label,
    async (k, audience) => {
      const base = bases[k % bases.length];
      const seat = await request("POST", `${base}/class/${code}/seat`, {
        name: `Student ${k}`,
      });
      await audience.open(`${base}/class/${code}/stream?seat=${seat.token}`);
    },
    (state) => request("PUT", `${bases[0]}/class/${code}`, { state }, coach),
  );
  await request("DELETE", `${bases[0]}/class/${code}`, undefined, coach);
}

async function measurePeer() {
  const child = spawn(
    process.execPath,
    [fileURLToPath(import.meta.url), "serve-peer"],
    { stdio: ["ignore", "pipe", "inherit"] },
  );
  const port = await new Promise((resolve) =>
    child.stdout.once("data", (d) => resolve(Number(String(d).trim()))),
  );
  const base = `http://127.0.0.1:${port}`;
  // The class's frames carry its seats: the peer's carry as many, so both send the same bytes.
  const seats = Array.from({ length: STUDENTS }, (_, k) => ({
    id: String(1000 + k),
    name: `Student ${k}`,
    online: true,
    hand: null,
  }));
  try {
    await measure(
      "node event-stream broadcaster",
      (k, audience) => audience.open(`${base}/stream`),
      (state) => request("POST", `${base}/move`, { ...state, seats }),
    );
  } finally {
    child.kill();
  }
}

// The peer: every stream gets the last state on connect and every posted state after.
function servePeer() {
  const streams = new Set();
  let last = JSON.stringify({ state: boardAfter(-1) });
  const server = http.createServer((req, res) => {
    if (req.url === "/stream") {
      res.writeHead(200, {
        "Content-Type": "text/event-stream",
        "Cache-Control": "no-cache",
      });
      res.write(`event: state\ndata: ${last}\n\n`);
      streams.add(res);
      req.on("close", () => streams.delete(res));
      return;
    }
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      last = JSON.stringify({ state: JSON.parse(body) });
      const frame = `event: state\ndata: ${last}\n\n`;
      for (const s of streams) s.write(frame);
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end("{}");
    });
  });
  server.listen(0, "127.0.0.1", () => console.log(server.address().port));
}

const [mode, ...rest] = process.argv.slice(2);
if (mode === "serve-peer") servePeer();
else if (mode === "peer") await measurePeer();
else if (mode === "vesklar") await measureVesklar(rest[0], rest.slice(1));
else if (mode === "header")
  console.log(
    `${"".padEnd(30)} ${"join".padStart(10)} ${"p50".padStart(11)} ${"p99".padStart(11)} ${"frame bytes".padStart(11)} ${"push p50".padStart(11)}`,
  );
else throw new Error(`unknown mode ${mode}`);
