// The repertoire drill on a White repertoire of 2,000 lines (1. e4 or 1. d4, ten Black replies, ten
// White second moves, ten Black second moves): the drill's preparation of the tree (cut, bad
// alternatives dropped, index, trunk) as the page times it, and a move answered on the board, from
// the click on the destination square until the page says "Correct". Median and p95 in Chromium,
// measured inside the page with performance.now().
import { test } from "@playwright/test";
import { benchServer, ms, squareAt, stats } from "./session";

const RUNS = Number(process.env.RUNS ?? 16);
const LINES_PER_LOAD = Number(process.env.LINES_PER_LOAD ?? 3);
const bench = benchServer({
  name: "Bench Trainer",
  email: "bench-trainer@example.org",
  password: "bench-e4-e5-2026",
});
const api = bench.api;

// Every move of a level is legal after any move of the levels before: the Black moves of the two
// levels use different pawns and knights, and nothing is ever captured or checked.
const LEVELS: { white: boolean; number: number; moves: string[] }[] = [
  { white: true, number: 1, moves: ["e4", "d4"] },
  {
    white: false,
    number: 1,
    moves: ["a6", "a5", "b6", "b5", "c6", "c5", "d6", "d5", "Na6", "Nc6"],
  },
  {
    white: true,
    number: 2,
    moves: ["Nf3", "Nc3", "Nh3", "Na3", "a3", "a4", "b3", "g3", "h3", "h4"],
  },
  {
    white: false,
    number: 2,
    moves: ["e6", "e5", "f6", "f5", "g6", "g5", "h6", "h5", "Nf6", "Nh6"],
  },
];

// The tree as one PGN with nested variations, the first move of each level as the main line.
function repertoirePgn(): string {
  const label = (level: number, san: string, force: boolean) => {
    const { white, number } = LEVELS[level]!;
    return white ? `${number}. ${san}` : force ? `${number}... ${san}` : san;
  };
  const from = (level: number, force: boolean): string => {
    if (level >= LEVELS.length) return "";
    const [main, ...others] = LEVELS[level]!.moves;
    let text = label(level, main!, force);
    for (const other of others)
      text += ` (${label(level, other, true)}${rest(level + 1, true)})`;
    return text + rest(level + 1, others.length > 0);
  };
  const rest = (level: number, force: boolean) =>
    level < LEVELS.length ? ` ${from(level, force)}` : "";
  return `[Event "Bench repertoire"]\n[White "Bench Trainer"]\n[Black "?"]\n[Result "*"]\n\n${from(0, true)} *\n`;
}

test("repertoire drill with 2,000 lines", async ({ page }) => {
  const { id: collection } = await api<{ id: string }>("/collections", "POST", {
    name: "Bench repertoire",
    uses: ["repertoire_white"],
  });
  await api(`/collections/${collection}/import-one`, "POST", {
    pgn: repertoirePgn(),
  });
  const list = await api<{ games: { id: string }[] }>(
    `/collections/${collection}/games`,
  );
  const gameId = String(list.games[0]!.id);
  const nodes = await api<{ id: string; parentId: string | null }[]>(
    `/games/${gameId}/moves`,
  );
  const parents = new Set(nodes.map((n) => n.parentId));
  const leaves = nodes.filter((n) => !parents.has(n.id)).length;

  // The click on a destination square starts the clock; the notice "Correct" stops it.
  await page.addInitScript((t) => {
    localStorage.setItem("token", t);
    const w = window as unknown as {
      __answer: { armed: boolean; t0: number; shown: number[] };
    };
    const a = (w.__answer = { armed: false, t0: 0, shown: [] });
    document.addEventListener(
      "pointerdown",
      () => {
        if (a.armed) a.t0 = performance.now();
      },
      true,
    );
    new MutationObserver(() => {
      if (!a.armed || a.t0 === 0) return;
      const notice = document.querySelector("[data-testid=trainer-notice]");
      if (notice?.textContent !== "Correct") return;
      a.shown.push(performance.now() - a.t0);
      a.armed = false;
      a.t0 = 0;
    }).observe(document, {
      subtree: true,
      childList: true,
      characterData: true,
    });
  }, bench.token);

  const userTurn = () =>
    page.waitForSelector("[data-testid=trainer-page][data-turn=user]", {
      timeout: 30_000,
    });
  const answered = () =>
    page.evaluate(
      () =>
        (window as unknown as { __answer: { shown: number[] } }).__answer.shown
          .length,
    );
  // One move of the user: the expected move is always the first of its level (1. e4, 2. Nf3).
  const play = async (from: string, to: string) => {
    await userTurn();
    // The last "Correct" gone, so that the next one is a change the page makes.
    await page.waitForFunction(
      () =>
        document.querySelector("[data-testid=trainer-notice]")?.textContent !==
        "Correct",
    );
    const a = await squareAt(page, from);
    const b = await squareAt(page, to);
    await page.mouse.click(a.x, a.y);
    const before = await answered();
    await page.evaluate(() => {
      (window as unknown as { __answer: { armed: boolean } }).__answer.armed =
        true;
    });
    await page.mouse.click(b.x, b.y);
    await page.waitForFunction(
      (n) =>
        (window as unknown as { __answer: { shown: number[] } }).__answer.shown
          .length > n,
      before,
    );
  };

  const prepare: number[] = [];
  const answer: number[] = [];
  const inPage: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    await page.goto(`${bench.baseUrl}/training/${gameId}`);
    // The lines of the loads before are a session to resume: start over instead.
    await page.waitForSelector(
      "[data-testid=trainer-page][data-turn=user], [data-testid=trainer-start]",
    );
    if (await page.getByTestId("trainer-start").isVisible())
      await page.getByTestId("trainer-start-run").click();
    await userTurn();
    const prepared = await page.evaluate(
      () => performance.getEntriesByName("vk-trainer-prepare")[0]!.duration,
    );
    for (let line = 0; line < LINES_PER_LOAD; line++) {
      await play("e2", "e4");
      await play("g1", "f3");
    }
    // The first load warms the browser up (its first answer ever takes about 120 ms): not counted.
    if (i === 0) continue;
    prepare.push(prepared);
    answer.push(
      ...(await page.evaluate(
        () =>
          (window as unknown as { __answer: { shown: number[] } }).__answer
            .shown,
      )),
    );
    inPage.push(
      ...(await page.evaluate(() =>
        performance
          .getEntriesByName("vk-trainer-answer")
          .map((e) => e.duration),
      )),
    );
  }

  const p = stats(prepare);
  const a = stats(answer);
  const own = stats(inPage);
  console.log(`game: ${nodes.length} moves, ${leaves} lines`);
  console.log(
    "measure                                   median      p95         target",
  );
  console.log(
    `drill preparation (tree, cut, trunk)     ${ms(p.median).padEnd(11)} ${ms(p.p95).padEnd(11)} 50 ms  (${prepare.length} loads)`,
  );
  console.log(
    `move on the board to "Correct" shown     ${ms(a.median).padEnd(11)} ${ms(a.p95).padEnd(11)} 16 ms  (${answer.length} moves)`,
  );
  console.log(
    `  the answer's own work and commit        ${ms(own.median).padEnd(11)} ${ms(own.p95).padEnd(11)}`,
  );
});
