import { expect, test } from '@playwright/test';
import { resolve } from 'node:path';
import { startServer, uiRoot, type RunningServer } from './servers';

let server: RunningServer;

test.beforeAll(async () => {
  server = await startServer(['--api-port', '0', '--serve-ui', resolve(uiRoot, 'dist')]);
});
test.afterAll(async () => {
  await server?.stop();
});

test('the built-in engine analyses a position in its worker and stops when told', async ({ page }) => {
  await page.goto(`${server.baseUrl}/`);
  const result = await page.evaluate(
    () =>
      new Promise<{ name: string; pvLines: number; stoppedFirst: boolean; bestmove: string }>(
        (done, fail) => {
          const worker = new Worker('/sf/stockfish#%2Fsf%2Fstockfish.wasm');
          let name = '';
          let pvLines = 0;
          let stoppedAt = 0;
          const timer = setTimeout(() => fail(new Error(`no answer; saw ${pvLines} lines`)), 45_000);
          worker.onerror = (e) => fail(new Error(e.message));
          worker.onmessage = (event: MessageEvent<string>) => {
            const line = event.data;
            if (line.startsWith('id name ')) name = line.slice(8);
            if (line === 'uciok') worker.postMessage('isready');
            if (line === 'readyok') {
              worker.postMessage(
                'position fen r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3',
              );
              worker.postMessage('go infinite');
            }
            if (line.startsWith('info') && line.includes(' pv ')) {
              pvLines += 1;
              if (pvLines === 5 && !stoppedAt) {
                stoppedAt = performance.now();
                worker.postMessage('stop');
              }
            }
            if (line.startsWith('bestmove')) {
              clearTimeout(timer);
              worker.terminate();
              // An infinite search only ends when told to stop.
              done({ name, pvLines, stoppedFirst: stoppedAt > 0, bestmove: line });
            }
          };
          worker.postMessage('uci');
        },
      ),
  );
  expect(result.name).toMatch(/^Stockfish/);
  expect(result.pvLines).toBeGreaterThanOrEqual(5);
  expect(result.bestmove).toMatch(/^bestmove [a-h][1-8][a-h][1-8]/);
  // How fast it stops is a figure of bench/engines, not a pass mark here.
  expect(result.stoppedFirst).toBe(true);
});
