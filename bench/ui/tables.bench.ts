// The analysis board with a tree of 2,000 moves (the sample games pasted into it, a comment on every
// fourth move): a key press until the board and the list show the new move, a move played on the
// board until the list shows it, and the draft's write (the tree as JSON into the tab's storage).
// Median and p95 in Chromium, measured inside the page with performance.now().
import { test } from "@playwright/test";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import {
  startCloudServer,
  uiRoot,
  type RunningServer,
} from "../../ui/e2e/servers";

const PRESSES = Number(process.env.PRESSES ?? 200);
const MOVES = Number(process.env.MOVES ?? 64);
const WRITES = Number(process.env.WRITES ?? 50);
const NODES = 2000;
const who = {
  name: "Bench Board",
  email: "board@example.org",
  password: "bench-d4-d5-2026",
};

let server: RunningServer;
let token = "";

async function api<T>(path: string, body: unknown): Promise<T> {
  const res = await fetch(`${server.baseUrl}/api${path}`, {
    method: "POST",
    headers: {
      "Content-Type": "application/json",
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
    },
    body: JSON.stringify(body),
  });
  const text = await res.text();
  if (!res.ok) throw new Error(`${path} → ${res.status} ${text}`);
  return (text ? JSON.parse(text) : undefined) as T;
}

function sampleGames(): string[] {
  const file = readFileSync(
    resolve(uiRoot, "e2e/fixtures/capablanca-sample.pgn"),
    "latin1",
  );
  return file.split(/\n(?=\[Event )/).map((game) => {
    let n = 0;
    return game.replace(
      /(\s)([KQRBN]?[a-h]?[1-8]?x?[a-h][1-8](?:=[QRBN])?[+#]?|O-O(?:-O)?[+#]?)(?=\s)/g,
      (m, space, san) =>
        ++n % 4 === 0
          ? `${space}${san} {Note ${n}: the plan behind ${san}}`
          : m,
    );
  });
}

const stats = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q: number) =>
    s[Math.min(s.length - 1, Math.floor(q * s.length))]!;
  return { median: at(0.5), p95: at(0.95) };
};
const ms = (x: number) => `${x.toFixed(2)} ms`;

test.beforeAll(async () => {
  test.setTimeout(300_000);
  server = await startCloudServer(process.env.BENCH_UI_DIST);
  await api("/auth/register", { ...who, website: "", lang: "en" });
  ({ token } = await api<{ token: string }>("/auth/login", {
    login: who.email,
    username: who.email,
    password: who.password,
  }));
  await api("/onboarding/skip", {});
});
test.afterAll(async () => {
  await server?.stop();
});

test("analysis board with 2,000 moves", async ({ page }) => {
  await page.addInitScript((t) => localStorage.setItem("token", t), token);
  await page.goto(`${server.baseUrl}/tables`);
  await page.getByTestId("tables-page").waitFor();
  const count = () =>
    page.evaluate(
      () =>
        (JSON.parse(sessionStorage.getItem("vkTablesDraft") ?? "null")?.nodes
          ?.length ?? 0) as number,
    );
  // Each game pasted at the start joins the tree where it leaves the others.
  for (const pgn of sampleGames()) {
    if ((await count()) >= NODES) break;
    const before = await count();
    await page.evaluate((text) => {
      const data = new DataTransfer();
      data.setData("text/plain", text);
      document.dispatchEvent(
        new ClipboardEvent("paste", { clipboardData: data, bubbles: true }),
      );
    }, pgn);
    await page
      .waitForFunction(
        (n) =>
          (JSON.parse(sessionStorage.getItem("vkTablesDraft") ?? "null")?.nodes
            ?.length ?? 0) > n,
        before,
        { timeout: 20_000 },
      )
      .catch(() => {});
    // Back to the start for the next paste.
    await page.keyboard.press("Home");
  }
  const nodes = await count();

  // Key presses: keydown until the board's position changed (the commit) and its pieces are drawn.
  await page.evaluate(() => {
    const w = window as unknown as {
      __keys: { committed: number[]; drawn: number[] };
    };
    w.__keys = { committed: [], drawn: [] };
    let t0 = 0;
    let waitingCommit = false;
    let waitingDraw = false;
    document.addEventListener(
      "keydown",
      () => {
        t0 = performance.now();
        waitingCommit = waitingDraw = true;
      },
      true,
    );
    const board = document.querySelector("[data-testid=board]")!;
    new MutationObserver(() => {
      if (waitingCommit) {
        waitingCommit = false;
        w.__keys.committed.push(performance.now() - t0);
      }
    }).observe(board, { attributes: true, attributeFilter: ["data-fen"] });
    new MutationObserver(() => {
      if (waitingDraw && !waitingCommit) {
        waitingDraw = false;
        w.__keys.drawn.push(performance.now() - t0);
      }
    }).observe(board.querySelector("cg-board")!, {
      subtree: true,
      childList: true,
      attributes: true,
    });
  });
  const fenNow = () => page.getByTestId("board").getAttribute("data-fen");
  const step = async (key: string) => {
    const before = await fenNow();
    await page.keyboard.press(key);
    await page.waitForFunction(
      (f) =>
        document
          .querySelector("[data-testid=board]")!
          .getAttribute("data-fen") !== f ||
        !!document.querySelector("[data-testid=variant-picker]"),
      before,
    );
    if ((await fenNow()) === before) {
      await page.keyboard.press("Enter");
      await page.waitForFunction(
        (f) =>
          document
            .querySelector("[data-testid=board]")!
            .getAttribute("data-fen") !== f,
        before,
      );
    }
  };
  await page.keyboard.press("Home");
  for (let i = 0; i < PRESSES; i++)
    await step(Math.floor(i / 40) % 2 === 0 ? "ArrowRight" : "ArrowLeft");
  const keys = await page.evaluate(
    () =>
      (
        window as unknown as {
          __keys: { committed: number[]; drawn: number[] };
        }
      ).__keys,
  );

  // Moves played on the board: the click on the destination square until the list shows the new
  // move as the current one. Each starts at the start with a knight move out and back in turn, so
  // every move is new (the knights' tour of b1-a3-b1... lengthens the line).
  await page.evaluate(() => {
    const w = window as unknown as {
      __moves: { t0: number; before: string; shown: number[]; done: boolean };
    };
    const m = (w.__moves = { t0: 0, before: "", shown: [], done: true });
    new MutationObserver(() => {
      if (m.done || m.t0 === 0) return;
      const current = document.querySelector<HTMLElement>(
        "[data-testid=tables-page]",
      )?.dataset.current;
      if (!current || current === m.before) return;
      const list = document.querySelector("[data-testid=notation]");
      if (!list?.querySelector(`[data-node="${CSS.escape(current)}"]`)) return;
      m.shown.push(performance.now() - m.t0);
      m.done = true;
    }).observe(document, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ["data-current"],
    });
  });
  const squareAt = async (name: string) => {
    const box = (await page.getByTestId("board").boundingBox())!;
    const cell = box.width / 8;
    return {
      x: box.x + (name.charCodeAt(0) - 97 + 0.5) * cell,
      y: box.y + (8 - Number(name[1]) + 0.5) * cell,
    };
  };
  const play = async (from: string, to: string) => {
    const a = await squareAt(from);
    const b = await squareAt(to);
    await page.mouse.click(a.x, a.y);
    const before =
      (await page.getByTestId("tables-page").getAttribute("data-current")) ??
      "";
    await page.evaluate((b) => {
      const m = (
        window as unknown as {
          __moves: { t0: number; before: string; done: boolean };
        }
      ).__moves;
      Object.assign(m, { t0: 0, before: b, done: false });
      document.addEventListener(
        "pointerdown",
        () => {
          m.t0 = performance.now();
        },
        { capture: true, once: true },
      );
    }, before);
    await page.mouse.click(b.x, b.y);
    await page.waitForFunction(
      () => (window as unknown as { __moves: { done: boolean } }).__moves.done,
    );
  };
  // A line of knight moves away from the tree's own moves: a3 first, then the knights wander.
  await page.keyboard.press("Home");
  await play("a2", "a3");
  const tour: [string, string][] = [
    ["g8", "f6"],
    ["g1", "f3"],
    ["f6", "g8"],
    ["f3", "g1"],
  ];
  for (let i = 0; i < MOVES; i++) await play(...tour[i % tour.length]!);
  const moves = await page.evaluate(
    () => (window as unknown as { __moves: { shown: number[] } }).__moves.shown,
  );

  // The draft's write: the tree as JSON into the tab's storage, as the board does after a change.
  const writes = await page.evaluate((n) => {
    const raw = sessionStorage.getItem("vkTablesDraft")!;
    const draft = JSON.parse(raw);
    const out: number[] = [];
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      sessionStorage.setItem("vkTablesDraft", JSON.stringify(draft));
      out.push(performance.now() - t0);
    }
    return out;
  }, WRITES);

  const k = stats(keys.committed);
  const d = stats(keys.drawn);
  const m = stats(moves);
  const w = stats(writes);
  console.log(
    [
      `analysis board: ${nodes} moves in the tab's tree`,
      `key press → board and list committed: median ${ms(k.median)}, p95 ${ms(k.p95)} (${keys.committed.length} presses)`,
      `key press → board drawn: median ${ms(d.median)}, p95 ${ms(d.p95)}`,
      `move played → list shows it: median ${ms(m.median)}, p95 ${ms(m.p95)} (${moves.length} moves)`,
      `draft write: median ${ms(w.median)}, p95 ${ms(w.p95)} (${writes.length} writes)`,
    ].join("\n"),
  );
});
