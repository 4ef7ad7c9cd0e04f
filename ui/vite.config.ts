import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { builtinEngineAssets } from './engines/builtinEngineAssets';

const uiDir = dirname(fileURLToPath(import.meta.url));

// index.html lives in start/ with the start-up scripts; the rest of the interface is imported from
// the sibling folders.
export default defineConfig({
  root: resolve(uiDir, 'start'),
  base: '/',
  plugins: [react(), builtinEngineAssets()],
  build: {
    outDir: resolve(uiDir, 'dist'),
    emptyOutDir: true,
    // The desktop web view is Chromium 102.
    target: 'chrome102',
    assetsInlineLimit: 0,
  },
  server: { fs: { allow: [uiDir] } },
  test: {
    root: uiDir,
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['node_modules/**', 'dist/**', 'e2e/**'],
    environment: 'node',
  },
});
