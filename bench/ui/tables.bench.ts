// The analysis board with a tree of 2,000 moves (the sample games pasted into it, a comment on every
// fourth move): a key press until the board and the list show the new move, a move played on the
// board until the list shows it, and the draft's write (the tree as JSON into the tab's storage)
// and its read when the board opens.
// Median and p95 in Chromium, measured inside the page with performance.now().
import { test } from "@playwright/test";
import {
  benchServer,
  ms,
  sampleGames,
  squareAt,
  stats,
  timeKeyPresses,
} from "./session";

const PRESSES = Number(process.env.PRESSES ?? 200);
const MOVES = Number(process.env.MOVES ?? 64);
const WRITES = Number(process.env.WRITES ?? 50);
const READS = Number(process.env.READS ?? 10);
const NODES = 2000;
const bench = benchServer({
  name: "Bench Board",
  email: "board@example.org",
  password: "bench-d4-d5-2026",
});
test("analysis board with 2,000 moves", async ({ page }) => {
  await page.addInitScript(
    (t) => localStorage.setItem("token", t),
    bench.token,
  );
  await page.goto(`${bench.baseUrl}/tables`);
  await page.getByTestId("tables-page").waitFor();
  const count = () =>
    page.evaluate(
      () =>
        (JSON.parse(sessionStorage.getItem("vkTablesDraft") ?? "null")?.moves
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
          (JSON.parse(sessionStorage.getItem("vkTablesDraft") ?? "null")?.moves
            ?.length ?? 0) > n,
        before,
        { timeout: 20_000 },
      )
      .catch(() => {});
    // Back to the start for the next paste.
    await page.keyboard.press("Home");
  }
  const nodes = await count();

  // Key presses from the start: keydown until the board's position changed and its pieces are drawn.
  await page.keyboard.press("Home");
  const keys = await timeKeyPresses(page, PRESSES);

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
  const play = async (from: string, to: string) => {
    const a = await squareAt(page, from);
    const b = await squareAt(page, to);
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

  // The draft's write as the board makes it, 250 ms after a change: the board times each one
  // (`vk:tables-draft-write`, from the state to the text in the tab's storage; it keeps only the
  // latest, so an observer collects them). The board's flip (Ctrl+F) is the change.
  await page.evaluate(() => {
    const w = window as unknown as { __draftWrites: number[] };
    w.__draftWrites = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntriesByName("vk:tables-draft-write"))
        w.__draftWrites.push(e.duration);
    }).observe({ type: "measure" });
  });
  for (let i = 0; i < WRITES; i++) {
    await page.keyboard.press("Control+f");
    await page.waitForFunction(
      (n) =>
        (window as unknown as { __draftWrites: number[] }).__draftWrites
          .length > n,
      i,
    );
  }
  const writes = await page.evaluate(
    () => (window as unknown as { __draftWrites: number[] }).__draftWrites,
  );
  const draftKB = await page.evaluate(
    () => (sessionStorage.getItem("vkTablesDraft") ?? "").length / 1024,
  );

  // The same stored text written the way this benchmark timed it before the board timed itself
  // (parse once, then JSON text into the tab's storage): its figures of older runs compare with it.
  const plainWrites = await page.evaluate((n) => {
    const draft = JSON.parse(sessionStorage.getItem("vkTablesDraft")!);
    const out: number[] = [];
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      sessionStorage.setItem("vkTablesDraft", JSON.stringify(draft));
      out.push(performance.now() - t0);
    }
    return out;
  }, WRITES);

  // The draft's read when the board opens (the moves played again by the chess core), timed by
  // the board as `vk:tables-draft-read` over a few reloads. A reload with moves on the board asks
  // the browser's leave confirmation: accepted.
  page.on("dialog", (dialog) => void dialog.accept());
  const reads: number[] = [];
  for (let i = 0; i < READS; i++) {
    await page.reload();
    await page.getByTestId("tables-page").waitFor();
    reads.push(
      await page.evaluate(
        () =>
          performance.getEntriesByName("vk:tables-draft-read")[0]?.duration ??
          NaN,
      ),
    );
  }

  const k = stats(keys.committed);
  const d = stats(keys.drawn);
  const m = stats(moves);
  const w = stats(writes);
  const r = stats(reads);
  const p = stats(plainWrites);
  console.log(
    [
      `analysis board: ${nodes} moves in the tab's tree`,
      `key press → board and list committed: median ${ms(k.median, 2)}, p95 ${ms(k.p95, 2)} (${keys.committed.length} presses)`,
      `key press → board drawn: median ${ms(d.median, 2)}, p95 ${ms(d.p95, 2)}`,
      `move played → list shows it: median ${ms(m.median, 2)}, p95 ${ms(m.p95, 2)} (${moves.length} moves)`,
      `draft write: median ${ms(w.median, 2)}, p95 ${ms(w.p95, 2)} (${writes.length} writes of ${draftKB.toFixed(0)} KB)`,
      `draft text alone into storage (the earlier runs' measure): median ${ms(p.median, 2)}, p95 ${ms(p.p95, 2)}`,
      `draft read on opening: median ${ms(r.median, 2)}, p95 ${ms(r.p95, 2)} (${reads.length} reloads)`,
    ].join("\n"),
  );
});
