// Help search per keystroke in Chromium: from the input event until React has drawn the results, for
// queries typed letter by letter, beside a plain lower-case substring scan of the same manual texts
// in the same page (the floor: no folding, no word starts, no ranking, no drawing). Median and p95.
import { test } from "@playwright/test";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import {
  startCloudServer,
  uiRoot,
  type RunningServer,
} from "../../ui/e2e/servers";

const ROUNDS = Number(process.env.ROUNDS ?? 20);
const QUERIES: Record<string, string[]> = {
  en: ["arrow", "engine lines", "paste pgn", "collection", "keyboard"],
  ca: ["fletxa", "anàlisi", "col·lecció", "partida", "dreceres"],
};

let server: RunningServer;
test.beforeAll(async () => {
  server = await startCloudServer();
});
test.afterAll(async () => {
  await server?.stop();
});

const quantile = (xs: number[], q: number) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))]!;
};

for (const lang of Object.keys(QUERIES)) {
  test(`help search per keystroke (${lang})`, async ({ page }) => {
    await page.addInitScript(
      (l) => localStorage.setItem("i18nextLng", l),
      lang,
    );
    await page.goto(`${server.baseUrl}/help`);
    await page.getByRole("searchbox").waitFor();
    const manual = JSON.parse(
      readFileSync(
        resolve(uiRoot, `../data/manual/${lang}/manual.json`),
        "utf8",
      ),
    );
    const texts: string[] = manual.chapters.flatMap(
      (c: {
        title: string;
        sections: { title: string; blocks: unknown[] }[];
      }) =>
        c.sections.map(
          (s) => `${c.title} ${s.title} ${JSON.stringify(s.blocks)}`,
        ),
    );
    const figures = await page.evaluate(
      ({ queries, rounds, texts }) => {
        const box =
          document.querySelector<HTMLInputElement>("input[type=search]")!;
        const setValue = Object.getOwnPropertyDescriptor(
          HTMLInputElement.prototype,
          "value",
        )!.set!;
        const search: number[] = [];
        const scan: number[] = [];
        let found = 0;
        for (let r = 0; r < rounds; r++)
          for (const q of queries)
            for (let i = 1; i <= q.length; i++) {
              const typed = q.slice(0, i);
              let t0 = performance.now();
              setValue.call(box, typed);
              // React draws a discrete input event's update before dispatchEvent returns.
              box.dispatchEvent(new Event("input", { bubbles: true }));
              search.push(performance.now() - t0);
              t0 = performance.now();
              const needle = typed.toLowerCase();
              found += texts.filter((t) =>
                t.toLowerCase().includes(needle),
              ).length;
              scan.push(performance.now() - t0);
            }
        return {
          search,
          scan,
          found,
          shown: document.querySelectorAll("[data-testid=help-results] li")
            .length,
        };
      },
      { queries: QUERIES[lang]!, rounds: ROUNDS, texts },
    );
    if (figures.shown === 0)
      throw new Error("the last query found nothing in the page");
    const ms = (x: number) => `${x.toFixed(2)} ms`;
    console.log(
      `help search ${lang}: ${figures.search.length} keystrokes over ${texts.length} sections; ` +
        `search + drawing p50 ${ms(quantile(figures.search, 0.5))} p95 ${ms(quantile(figures.search, 0.95))}; ` +
        `plain substring scan p50 ${ms(quantile(figures.scan, 0.5))} p95 ${ms(quantile(figures.scan, 0.95))}`,
    );
  });
}
