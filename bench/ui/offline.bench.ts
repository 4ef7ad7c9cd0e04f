// Work kept offline in Chromium against a real server: 1,000 edits made on the game page without a
// connection (moves, comments, promotions, trims) on a game of 500 moves, each timed in the page from
// the key press or click to the move list's change, by size of the game; then the connection comes
// back and the queue is replayed. Beside the replay, the same edits sent online from the same page one
// by one: as the game page does (each write, then the node list read again) and as bare requests.
// Figures: total time, round trips, edits per second. START_PLIES sets the game's size at the start
// (100 and 1,000 give the figures at those sizes), EDITS the number of edits.
import { expect, test, type Page } from "@playwright/test";
import { benchServer, ms, stats } from "./session";

const EDITS = Number(process.env.EDITS ?? 1000);
// The game kept offline: knights out and back, so that every later move stays legal.
const START_PLIES = Number(process.env.START_PLIES ?? 500);
const bench = benchServer({
  name: "Bench Offline",
  email: "bench-offline@example.org",
  password: "bench-e4-e5-2026",
});
const api = bench.api;

function shufflePgn(white: string): string {
  const cycle = ["Nf3", "Nf6", "Ng1", "Ng8"];
  const sans = Array.from({ length: START_PLIES }, (_, i) => cycle[i % 4]!);
  const moves = sans
    .map((san, i) => (i % 2 === 0 ? `${i / 2 + 1}. ${san}` : san))
    .join(" ");
  return `[Event "Bench"]\n[White "${white}"]\n[Black "Shuffle"]\n[Result "*"]\n\n${moves} *\n`;
}

interface Node {
  id: string;
  parentId: string | null;
  isMainLine: boolean;
}
interface Queued {
  method: string;
  path: string;
  body?: string;
  tempId?: string;
}

// In the page: an edit's time from its key press or click until the move list changed.
function installEditTimer() {
  const w = window as unknown as {
    __edit: { t0: number; t1: number; armed: boolean };
  };
  w.__edit = { t0: 0, t1: 0, armed: false };
  const start = (e: Event) => {
    if (!w.__edit.armed || w.__edit.t0) return;
    if (e instanceof KeyboardEvent && e.key !== "Enter") return;
    w.__edit.t0 = performance.now();
  };
  document.addEventListener("keydown", start, true);
  document.addEventListener("click", start, true);
  new MutationObserver(() => {
    if (w.__edit.armed && w.__edit.t0 && !w.__edit.t1)
      w.__edit.t1 = performance.now();
  }).observe(document.querySelector("[data-testid=notation]")!, {
    subtree: true,
    childList: true,
    attributes: true,
    characterData: true,
  });
}

const arm = (page: Page) =>
  page.evaluate(() => {
    (
      window as unknown as {
        __edit: { t0: number; t1: number; armed: boolean };
      }
    ).__edit = { t0: 0, t1: 0, armed: true };
  });
const elapsed = (page: Page) =>
  page.evaluate(() => {
    const e = (
      window as unknown as {
        __edit: { t0: number; t1: number; armed: boolean };
      }
    ).__edit;
    e.armed = false;
    return e.t0 && e.t1 ? e.t1 - e.t0 : null;
  });

// The queue as the store keeps it, in key order.
const queued = (page: Page) =>
  page.evaluate(
    () =>
      new Promise<Queued[]>((resolve, reject) => {
        const open = indexedDB.open("vesklar-offline");
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const db = open.result;
          const all = db
            .transaction("kv")
            .objectStore("kv")
            .getAll(IDBKeyRange.bound("q|", "q|\uffff"));
          all.onsuccess = () => {
            resolve(all.result as Queued[]);
            db.close();
          };
          all.onerror = () => reject(all.error);
        };
      }),
  );

test("offline edits and their replay", async ({ page, context }) => {
  test.setTimeout(1_800_000);
  const base = bench.baseUrl;
  const { id: collection } = await api<{ id: string }>("/collections", "POST", {
    name: "Offline bench",
  });
  const newGame = async (white: string) =>
    String(
      (
        await api<{ gameId: string }>(
          `/collections/${collection}/import-one`,
          "POST",
          { pgn: shufflePgn(white) },
        )
      ).gameId,
    );
  const game = await newGame("Offline");
  const startNodes = await api<Node[]>(`/games/${game}/moves`);

  await page.addInitScript(
    (t) => localStorage.setItem("token", t),
    bench.token,
  );
  await page.goto(`${base}/`);
  const row = page
    .getByTestId("collection-item")
    .filter({ hasText: "Offline bench" });
  await row.getByTestId("collection-menu").click();
  await page.getByTestId("collection-offline").click();
  await expect(page.getByText("is now available offline")).toBeVisible();
  await page.goto(`${base}/games/${game}`);
  const last = startNodes.filter((n) => n.isMainLine).at(-1)!;
  const moveEl = (id: string) =>
    page.locator(`[data-testid=move][data-node="${id}"]`);
  await moveEl(last.id).click();
  await page.evaluate(installEditTimer);
  await context.setOffline(true);

  const current = () =>
    page.getByTestId("game-page").getAttribute("data-current");
  const samples: { nodes: number; ms: number }[] = [];
  // The game's size after each edit, in order.
  const sizes: number[] = [];
  let edits = 0;
  let nodes = startNodes.length;
  const done = async (grown: number) => {
    edits += 1;
    nodes += grown;
    sizes.push(nodes);
    await expect(page.getByTestId("offline-pending")).toContainText(
      edits === 1 ? "1 change will" : `${edits} changes will`,
    );
    const t = await elapsed(page);
    if (t !== null) samples.push({ nodes, ms: t });
  };
  const move = async (san: string) => {
    const before = await current();
    await page.getByTestId("move-input").fill(san);
    await arm(page);
    await page.getByTestId("move-input").press("Enter");
    await expect.poll(current).not.toBe(before);
    await done(1);
    return (await current())!;
  };
  // An edit from a move's menu: timed from the item's click, or from the key that confirms it.
  const fromMenu = async (
    id: string,
    item: string,
    grown: number,
    confirm?: () => Promise<void>,
  ) => {
    await moveEl(id).click({ button: "right" });
    if (!confirm) await arm(page);
    await page.getByTestId(item).click();
    if (confirm) await confirm();
    await done(grown);
  };

  for (let cycle = 0; edits < EDITS; cycle++) {
    await move("Nc3");
    await move("Nc6");
    const nb1 = await move("Nb1");
    const nb8 = await move("Nb8");
    if (edits >= EDITS) break;
    await fromMenu(nb8, "menu-comment", 0, async () => {
      await page.getByTestId("comment-text").fill(`Plan ${cycle}`);
      await arm(page);
      await page.getByTestId("comment-text").press("Control+Enter");
      await expect(page.getByTestId("comment-dialog")).toBeHidden();
    });
    if (edits >= EDITS) break;
    await moveEl(nb1).click();
    const nh6 = await move("Nh6");
    if (edits >= EDITS) break;
    await move("Nf3");
    if (edits >= EDITS) break;
    // The trim removes the move after the variation's first one.
    await fromMenu(nh6, "menu-truncate", -1, async () => {
      await expect(page.getByTestId("confirm-dialog")).toBeVisible();
      await arm(page);
      await page.keyboard.press("Enter");
      await expect(page.getByTestId("confirm-dialog")).toBeHidden();
    });
    if (edits >= EDITS) break;
    // The variation promoted, and the main line promoted back.
    for (const id of [nh6, nb8]) {
      await fromMenu(id, "menu-promote", 0);
      if (edits >= EDITS) break;
    }
    if (edits >= EDITS) break;
    await moveEl(nb8).click();
  }
  const queue = await queued(page);
  expect(queue).toHaveLength(EDITS);
  // The store's own time per edit (the tree operation, the kept answers and the queued entry).
  const storeTimes = await page.evaluate(() =>
    performance.getEntriesByName("vk-offline-edit").map((e) => e.duration),
  );
  expect(storeTimes).toHaveLength(EDITS);

  // Back online: the replay, watched through the page's own requests.
  interface Watch {
    online: number;
    ended: number;
    requests: { start: number; url: string }[];
  }
  await page.evaluate(() => {
    performance.setResourceTimingBufferSize(100_000);
    const w = window as unknown as { __replay: Watch };
    w.__replay = { online: 0, ended: 0, requests: [] };
    addEventListener("online", () => (w.__replay.online = performance.now()));
    // The replay ends by telling the open screens the server's ids of the moves made offline.
    addEventListener(
      "vk:offline-ids",
      () => (w.__replay.ended = performance.now()),
    );
    new PerformanceObserver((list) => {
      for (const e of list.getEntries())
        if (e.name.includes("/api/"))
          w.__replay.requests.push({ start: e.startTime, url: e.name });
    }).observe({ type: "resource" });
  });
  await context.setOffline(false);
  await page.waitForFunction(
    () => (window as unknown as { __replay: Watch }).__replay.ended > 0,
    null,
    { timeout: 1_200_000, polling: 100 },
  );
  expect(await queued(page)).toEqual([]);
  const replay = await page.evaluate(
    () => (window as unknown as { __replay: Watch }).__replay,
  );
  // The change notifications make the page read the collections list again after each write: those
  // reads are the notification stream's, not the replay's, and are counted apart, as are the screens'
  // reads once the replay has ended.
  const notified = (url: string) =>
    /^\/api\/(collections|health)$/.test(new URL(url).pathname);
  const during = replay.requests.filter((r) => r.start < replay.ended);
  const own = during.filter((r) => !notified(r.url));
  const replayMs = replay.ended - replay.online;
  const replayTrips = own.length;
  const otherReads = during.length - own.length;

  // The same edits online, from the same page, on fresh copies of the starting game: as the game page
  // sends them, as bare requests, and as bare requests with the headers the replay sends (a fresh edit
  // id and the replay's mark), which the server answers with more work of its own.
  type Way = "game page" | "bare" | "bare with edit ids";
  const online = async (way: Way) => {
    const gamePageReads = way === "game page";
    const replayHeaders = way === "bare with edit ids";
    const copy = await newGame(way);
    const copyNodes = await api<Node[]>(`/games/${copy}/moves`);
    const ids: Record<string, string> = {};
    startNodes.forEach((n, i) => (ids[n.id] = copyNodes[i]!.id));
    return page.evaluate(
      async ({
        queue,
        ids,
        token,
        copy,
        game,
        gamePageReads,
        replayHeaders,
      }) => {
        const map: Record<string, string> = { ...ids, [game]: copy };
        const swap = (id: unknown) =>
          typeof id === "string" && map[id] ? map[id] : id;
        const headers = {
          "Content-Type": "application/json",
          Authorization: `Bearer ${token}`,
        };
        let trips = 0;
        const t0 = performance.now();
        for (const entry of queue) {
          const path = entry.path.replace(
            /\/(games|nodes)\/(-?\d+)/g,
            (_, kind: string, id: string) => `/${kind}/${swap(id) as string}`,
          );
          let body = entry.body;
          if (body) {
            const b = JSON.parse(body) as Record<string, unknown>;
            for (const f of ["parentId", "nodeId", "anchorNodeId"])
              if (f in b) b[f] = swap(b[f]);
            body = JSON.stringify(b);
          }
          const res = await fetch(`/api${path}`, {
            method: entry.method,
            headers: replayHeaders
              ? {
                  ...headers,
                  "X-Offline-Replay": "1",
                  "X-Client-Edit-Id": crypto.randomUUID().replace(/-/g, ""),
                }
              : headers,
            body,
          });
          trips += 1;
          const answer = (await res.json()) as { id?: string };
          if (!res.ok) throw new Error(`${path}: ${res.status}`);
          if (entry.tempId && answer.id) map[entry.tempId] = String(answer.id);
          if (gamePageReads) {
            await (await fetch(`/api/games/${copy}/moves`, { headers })).json();
            trips += 1;
          }
        }
        return { ms: performance.now() - t0, trips, copy };
      },
      {
        queue,
        ids,
        token: bench.token,
        copy,
        game,
        gamePageReads,
        replayHeaders,
      },
    );
  };
  const gamePage = await online("game page");
  const bare = await online("bare");
  const withIds = await online("bare with edit ids");

  // Every way leaves a tree of the same size.
  const size = async (id: string) =>
    (await api<Node[]>(`/games/${id}/moves`)).length;
  expect([
    await size(game),
    await size(gamePage.copy),
    await size(bare.copy),
    await size(withIds.copy),
  ]).toEqual([nodes, nodes, nodes, nodes]);

  const perSecond = (n: number, t: number) => ((n * 1000) / t).toFixed(0);
  console.log(
    `\n${EDITS} edits on a game of ${startNodes.length} moves (${nodes} after): moves, comments, promotions, trims`,
  );
  console.log(
    "way                                  time        round trips  edits/s",
  );
  const line = (name: string, t: number, trips: number) =>
    console.log(
      `${name.padEnd(36)} ${ms(t, 0).padStart(10)}  ${String(trips).padStart(11)}  ${perSecond(EDITS, t).padStart(7)}`,
    );
  line("offline queue replayed", replayMs, replayTrips);
  line("online as the game page (+ /moves)", gamePage.ms, gamePage.trips);
  line("online, bare requests", bare.ms, bare.trips);
  line("bare, with edit ids and replay mark", withIds.ms, withIds.trips);
  console.log(
    `(meanwhile the page read the collections list ${otherReads} times on the change notifications)`,
  );
  console.log(
    `replay / game page: ${(replayMs / gamePage.ms).toFixed(2)}x (target < 1); replay / bare: ${(replayMs / bare.ms).toFixed(2)}x (target <= 1.3); replay / bare with the same headers: ${(replayMs / withIds.ms).toFixed(2)}x; round trips ${replayTrips} (target <= ${EDITS + 3})`,
  );
  const step = Math.max(1, Math.ceil((nodes - startNodes.length) / 4));
  const table = (title: string, points: { nodes: number; ms: number }[]) => {
    console.log(`\n${title}`);
    console.log("moves in the game     edits    median       p95");
    for (let from = startNodes.length; from < nodes; from += step) {
      const band = points.filter(
        (s) => s.nodes > from && s.nodes <= from + step,
      );
      if (!band.length) continue;
      const { median, p95 } = stats(band.map((s) => s.ms));
      console.log(
        `${`${from + 1}–${from + step}`.padEnd(20)} ${String(band.length).padStart(6)}  ${ms(median).padStart(9)}  ${ms(p95).padStart(9)}`,
      );
    }
    const top = stats(
      points.filter((s) => s.nodes > nodes - step).map((s) => s.ms),
    );
    console.log(
      `p50 / p95 at the largest size: ${ms(top.median)} / ${ms(top.p95)} (target p95 < 30 ms)`,
    );
  };
  table(
    "offline edit in the store (tree operation, kept answers and queued entry in one transaction):",
    storeTimes.map((t, i) => ({ nodes: sizes[i]!, ms: t })),
  );
  table(
    "offline edit on the game page (key or click until the move list changed):",
    samples,
  );
});
