import { defineConfig } from '@playwright/test';
import journeys from '../playwright.config';

// The recordings of scripts/help-media: the journeys' browser, one slow run, never part of the suite.
export default defineConfig({
  ...journeys,
  testDir: '.',
  testMatch: '**/*.media.ts',
  timeout: 30 * 60_000,
  use: {
    ...journeys.use,
    viewport: { width: 1280, height: 800 },
  },
});
