import { defineConfig } from "@playwright/test";
import base from "../../ui/e2e/playwright.config";

// The game page's figures: the same browser as the journeys, only the benchmark files.
export default defineConfig({
  ...base,
  testDir: ".",
  testMatch: "*.bench.ts",
  timeout: 600_000,
});
