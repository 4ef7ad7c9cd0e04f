// What the interface benchmarks share: a cloud server with one signed-in account, the sample games,
// the figures' arithmetic and the board's key press timing.
import { test, type Page } from "@playwright/test";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import {
  startCloudServer,
  uiRoot,
  type RunningServer,
} from "../../ui/e2e/servers";

export interface BenchAccount {
  name: string;
  email: string;
  password: string;
}

export interface BenchServer {
  readonly baseUrl: string;
  readonly token: string;
  api<T>(path: string, method?: string, body?: unknown): Promise<T>;
}

// Starts the server before the file's tests (BENCH_UI_DIST: another build of the interface, to
// compare two versions on the same server), registers and signs in the account, and stops it after.
export function benchServer(who: BenchAccount): BenchServer {
  let server: RunningServer | undefined;
  let token = "";
  const bench: BenchServer = {
    get baseUrl() {
      return server!.baseUrl;
    },
    get token() {
      return token;
    },
    async api<T>(path: string, method = "GET", body?: unknown): Promise<T> {
      const res = await fetch(`${server!.baseUrl}/api${path}`, {
        method,
        headers: {
          "Content-Type": "application/json",
          ...(token ? { Authorization: `Bearer ${token}` } : {}),
        },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await res.text();
      if (!res.ok) throw new Error(`${path} → ${res.status} ${text}`);
      return (text ? JSON.parse(text) : undefined) as T;
    },
  };
  test.beforeAll(async () => {
    test.setTimeout(300_000);
    server = await startCloudServer({ uiDist: process.env.BENCH_UI_DIST });
    await bench.api("/auth/register", "POST", {
      ...who,
      website: "",
      lang: "en",
    });
    ({ token } = await bench.api<{ token: string }>("/auth/login", "POST", {
      login: who.email,
      username: who.email,
      password: who.password,
    }));
    await bench.api("/onboarding/skip", "POST");
  });
  test.afterAll(async () => {
    await server?.stop();
  });
  return bench;
}

// The sample games, each with a comment on every fourth move; merged into one tree, where they part
// from each other they become variations.
export function sampleGames(): string[] {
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

export const stats = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q: number) =>
    s[Math.min(s.length - 1, Math.floor(q * s.length))]!;
  return { median: at(0.5), p95: at(0.95) };
};

export const ms = (x: number, digits = 1) => `${x.toFixed(digits)} ms`;

// The centre of a square of the board as White sees it, in page coordinates.
export async function squareAt(page: Page, name: string) {
  const box = (await page.getByTestId("board").boundingBox())!;
  const cell = box.width / 8;
  return {
    x: box.x + (name.charCodeAt(0) - 97 + 0.5) * cell,
    y: box.y + (8 - Number(name[1]) + 0.5) * cell,
  };
}

// Key presses on the board: time from keydown until the board's position changed (the React commit,
// the list's current move with it), and until the board widget has drawn the pieces of the new
// position. Forty moves forward along the main line from where the board stands and back again,
// over and over; where the next move has several continuations the picker opens and Enter takes the
// main line (that key press is measured too).
export async function timeKeyPresses(page: Page, presses: number) {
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
  for (let i = 0; i < presses; i++)
    await step(Math.floor(i / 40) % 2 === 0 ? "ArrowRight" : "ArrowLeft");
  return page.evaluate(
    () =>
      (
        window as unknown as {
          __keys: { committed: number[]; drawn: number[] };
        }
      ).__keys,
  );
}
