import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { VitePWA } from 'vite-plugin-pwa';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { builtinEngineAssets } from './engines/builtinEngineAssets';

const uiDir = dirname(fileURLToPath(import.meta.url));

// index.html lives in start/ with the start-up scripts; the rest of the interface is imported from
// the sibling folders.
export default defineConfig({
  root: resolve(uiDir, 'start'),
  base: '/',
  plugins: [
    react(),
    builtinEngineAssets(),
    // The service worker of a browser that keeps collections offline: the whole built interface is
    // precached so that it opens without a connection; the server's /api/ is never touched.
    VitePWA({
      injectRegister: false,
      manifest: false,
      workbox: {
        globPatterns: ['**/*'],
        globIgnores: ['**/.built'],
        maximumFileSizeToCacheInBytes: 32 * 1024 * 1024,
        navigateFallback: '/index.html',
        navigateFallbackDenylist: [/^\/api(\/|$)/],
        cleanupOutdatedCaches: true,
      },
    }),
  ],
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
