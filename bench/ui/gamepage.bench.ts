// A game of 2,000 moves with many variations and comments on the game page: from the node list's
// arrival until the move list is shown (its box filled, the current move in it) and until the whole
// list is drawn, a key press until the board and the list show the new move, and a move played on
// the board until the list shows it. Median and p95 in Chromium, measured inside the page with
// performance.now().
import { test } from "@playwright/test";
import {
  benchServer,
  ms,
  sampleGames,
  squareAt,
  stats,
  timeKeyPresses,
} from "./session";

const RUNS = Number(process.env.RUNS ?? 15);
const PRESSES = Number(process.env.PRESSES ?? 200);
const MOVES = Number(process.env.MOVES ?? 64);
const NODES = 2000;
const bench = benchServer({
  name: "Bench Player",
  email: "bench@example.org",
  password: "bench-e4-e5-2026",
});
const api = bench.api;

test("game page with 2,000 moves", async ({ page }) => {
  const { id: collection } = await api<{ id: string }>("/collections", "POST", {
    name: "Bench",
  });
  const games = sampleGames();
  await api(`/collections/${collection}/import-one`, "POST", { pgn: games[0] });
  const list = await api<{ games: { id: string }[] }>(
    `/collections/${collection}/games`,
  );
  const gameId = String(list.games[0]!.id);
  let count = (await api<unknown[]>(`/games/${gameId}/moves`)).length;
  for (const pgn of games.slice(1)) {
    if (count >= NODES) break;
    await api(`/games/${gameId}/merge-pgn`, "POST", {
      pgn,
      anchorNodeId: null,
    });
    count = (await api<unknown[]>(`/games/${gameId}/moves`)).length;
  }
  const nodes = await api<
    { commentAfter: string | null; parentId: string | null }[]
  >(`/games/${gameId}/moves`);
  const comments = nodes.filter((n) => n.commentAfter).length;
  const branches = new Map<string, number>();
  for (const n of nodes)
    branches.set(
      String(n.parentId),
      (branches.get(String(n.parentId)) ?? 0) + 1,
    );
  const variations = [...branches.values()].filter((c) => c > 1).length;

  // Two moments of a load, each taken at the start of the frame that shows it (the layout is done
  // by then: the checks below read it): the list shown, that is its box filled (or every move drawn)
  // with the current move inside the box, and the whole list drawn.
  await page.addInitScript(
    ([t, expected]) => {
      localStorage.setItem("token", t as string);
      const bench = { movesAt: 0, shownAt: 0, completeAt: 0 };
      (window as unknown as { __bench: typeof bench }).__bench = bench;
      let shown = false;
      let complete = false;
      new PerformanceObserver((entries) => {
        for (const e of entries.getEntries())
          if (/\/moves$/.test(e.name))
            bench.movesAt = (e as PerformanceResourceTiming).responseEnd;
      }).observe({ type: "resource", buffered: true });
      const check = () => {
        if (shown && complete) return;
        const list = document.querySelector<HTMLElement>(
          "[data-testid=notation]",
        );
        const box = list?.parentElement;
        if (!list || !box) return;
        const moves = list.querySelectorAll("[data-testid=move]");
        if (moves.length === 0) return;
        const all = moves.length >= (expected as number);
        if (!shown) {
          const currentId = document.querySelector<HTMLElement>(
            "[data-testid=game-page]",
          )?.dataset.current;
          const current = currentId
            ? list.querySelector(`[data-node="${CSS.escape(currentId)}"]`)
            : moves[0];
          const inBox = (() => {
            if (!current) return false;
            const c = current.getBoundingClientRect();
            const b = box.getBoundingClientRect();
            return c.top >= b.top && c.bottom <= b.bottom;
          })();
          if (inBox && (all || box.scrollHeight > box.clientHeight)) {
            shown = true;
            requestAnimationFrame((at) => (bench.shownAt = at));
          }
        }
        if (all && !complete) {
          complete = true;
          requestAnimationFrame((at) => (bench.completeAt = at));
        }
        // With every move drawn no further change may come, while the layout that puts the current
        // move in the box can: look again at the next frame.
        if (complete && !shown) requestAnimationFrame(check);
      };
      new MutationObserver(check).observe(document, {
        subtree: true,
        childList: true,
      });
    },
    [bench.token, nodes.length],
  );

  const listShown: number[] = [];
  const wholeList: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    await page.goto(`${bench.baseUrl}/games/${gameId}`);
    await page
      .waitForFunction(
        () => {
          const b = (
            window as unknown as {
              __bench: { shownAt: number; completeAt: number };
            }
          ).__bench;
          return b.shownAt > 0 && b.completeAt > 0;
        },
        null,
        {
          timeout: 60_000,
        },
      )
      .catch(async (e) => {
        // What the page showed when a load never reached both moments.
        const seen = await page.evaluate(() => {
          const list = document.querySelector("[data-testid=notation]");
          const box = list?.parentElement?.getBoundingClientRect();
          const first = list?.querySelector("[data-testid=move]");
          return {
            bench: (window as unknown as { __bench: unknown }).__bench,
            current: document.querySelector<HTMLElement>(
              "[data-testid=game-page]",
            )?.dataset.current,
            moves: list?.querySelectorAll("[data-testid=move]").length ?? -1,
            box: box && [box.top, box.bottom],
            first: first && [
              first.getBoundingClientRect().top,
              first.getBoundingClientRect().bottom,
            ],
            alert: document.querySelector("[role=alert]")?.textContent,
            url: location.href,
            text: document.body.innerText.slice(0, 300),
            requests: performance
              .getEntriesByType("resource")
              .map((r) => r.name.replace(location.origin, ""))
              .slice(-15),
          };
        });
        throw new Error(`load ${i}: ${JSON.stringify(seen)}: ${e}`);
      });
    const [shownAfter, completeAfter] = await page.evaluate(() => {
      const b = (
        window as unknown as {
          __bench: { movesAt: number; shownAt: number; completeAt: number };
        }
      ).__bench;
      return [b.shownAt - b.movesAt, b.completeAt - b.movesAt];
    });
    listShown.push(shownAfter);
    wholeList.push(completeAfter);
  }

  // Key presses: forty moves forward along the main line from the start and back again, over and over.
  const keys = await timeKeyPresses(page, PRESSES);

  // Moves played on the board: from the click on the destination square until the list shows the
  // new move as the current one, and when the add request was answered and whether the node list
  // was read again before that. Each line starts at the beginning with a first move the game does
  // not have, and goes on with the knights, so that every move is a new one.
  await page.evaluate(() => {
    const w = window as unknown as {
      __moves: {
        armed: boolean;
        t0: number;
        before: string;
        shown: number[];
        starts: number[];
        done: boolean;
      };
    };
    performance.setResourceTimingBufferSize(5000);
    const m = (w.__moves = {
      armed: false,
      t0: 0,
      before: "",
      shown: [],
      starts: [],
      done: true,
    });
    document.addEventListener(
      "pointerdown",
      () => {
        if (!m.armed) return;
        m.armed = false;
        m.t0 = performance.now();
      },
      true,
    );
    new MutationObserver(() => {
      if (m.done || m.t0 === 0) return;
      const current = document.querySelector<HTMLElement>(
        "[data-testid=game-page]",
      )?.dataset.current;
      if (!current || current === m.before) return;
      const list = document.querySelector("[data-testid=notation]");
      if (!list?.querySelector(`[data-node="${CSS.escape(current)}"]`)) return;
      m.shown.push(performance.now() - m.t0);
      m.starts.push(m.t0);
      m.done = true;
    }).observe(document, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ["data-current"],
    });
  });
  const currentNow = () =>
    page.getByTestId("game-page").getAttribute("data-current");
  const play = async (from: string, to: string) => {
    const a = await squareAt(page, from);
    const b = await squareAt(page, to);
    await page.mouse.click(a.x, a.y);
    await page.evaluate(
      (before) => {
        const m = (
          window as unknown as {
            __moves: {
              armed: boolean;
              t0: number;
              before: string;
              done: boolean;
            };
          }
        ).__moves;
        Object.assign(m, { armed: true, t0: 0, before, done: false });
      },
      (await currentNow()) ?? "",
    );
    await page.mouse.click(b.x, b.y);
    await page.waitForFunction(
      () => (window as unknown as { __moves: { done: boolean } }).__moves.done,
    );
  };
  const rootMoves = new Set(
    (
      await api<{ parentId: string | null; moveSan: string | null }[]>(
        `/games/${gameId}/moves`,
      )
    )
      .filter((n) => n.parentId === null)
      .map((n) => n.moveSan),
  );
  const firstMoves = [
    "a3",
    "h3",
    "a4",
    "h4",
    "b3",
    "g3",
    "d3",
    "e3",
    "b4",
    "g4",
  ].filter((san) => !rootMoves.has(san));
  const knights = [
    ["b8", "c6"],
    ["b1", "c3"],
    ["c6", "b8"],
    ["c3", "b1"],
    ["g8", "f6"],
    ["g1", "f3"],
    ["f6", "g8"],
    ["f3", "g1"],
  ];
  let played = 0;
  for (const first of firstMoves) {
    if (played >= MOVES) break;
    while (await currentNow()) {
      const before = await currentNow();
      await page.keyboard.press("ArrowUp");
      await page.waitForFunction(
        (b) =>
          document.querySelector<HTMLElement>("[data-testid=game-page]")!
            .dataset.current !== b,
        before,
      );
    }
    await play(`${first[0]}2`, first);
    played++;
    for (let i = 0; i < 15 && played < MOVES; i++, played++)
      await play(knights[i % 8]![0]!, knights[i % 8]![1]!);
  }
  const moves = await page.evaluate(() => {
    const m = (
      window as unknown as { __moves: { shown: number[]; starts: number[] } }
    ).__moves;
    const requests = performance
      .getEntriesByType("resource")
      .filter(
        (e) => (e as PerformanceResourceTiming).initiatorType === "fetch",
      );
    return m.starts.map((t0, i) => {
      const end = t0 + m.shown[i]!;
      const within = requests.filter(
        (e) => e.startTime >= t0 && e.startTime < end,
      );
      const add = within.find((e) => /\/nodes$/.test(e.name));
      return {
        shown: m.shown[i]!,
        answered: add ? add.responseEnd - t0 : NaN,
        readAgain: within.some((e) => /\/moves$/.test(e.name)),
      };
    });
  });

  const render = stats(listShown);
  const whole = stats(wholeList);
  const committed = stats(keys.committed);
  const drawn = stats(keys.drawn);
  console.log(
    `game: ${nodes.length} moves, ${variations} branching points, ${comments} comments`,
  );
  console.log(
    "measure                                   median      p95         target",
  );
  console.log(
    `move list shown (box filled, current in) ${ms(render.median).padEnd(11)} ${ms(render.p95).padEnd(11)} 50 ms  (${listShown.length} loads)`,
  );
  console.log(
    `whole move list drawn                    ${ms(whole.median).padEnd(11)} ${ms(whole.p95).padEnd(11)}`,
  );
  console.log(
    `key press to list and board updated      ${ms(committed.median).padEnd(11)} ${ms(committed.p95).padEnd(11)} 16 ms  (${keys.committed.length} presses)`,
  );
  console.log(
    `key press to pieces drawn (next frame)   ${ms(drawn.median).padEnd(11)} ${ms(drawn.p95).padEnd(11)}`,
  );
  const moveShown = stats(moves.map((m) => m.shown));
  const moveAnswered = stats(moves.map((m) => m.answered));
  console.log(
    `move on the board to list updated        ${ms(moveShown.median).padEnd(11)} ${ms(moveShown.p95).padEnd(11)}        (${moves.length} moves)`,
  );
  console.log(
    `  its add request answered               ${ms(moveAnswered.median).padEnd(11)} ${ms(moveAnswered.p95).padEnd(11)}        (node list read again after ${moves.filter((m) => m.readAgain).length} of them)`,
  );
});
