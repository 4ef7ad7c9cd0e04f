// Starts real vesklar-server processes for the journeys and stops them afterwards.
import { spawn, type ChildProcess } from 'node:child_process';
import { createInterface } from 'node:readline';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const uiRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const serverBinary =
  process.env.VESKLAR_SERVER_BIN ?? resolve(uiRoot, '../build/release/server/vesklar-server');

export interface RunningServer {
  baseUrl: string;
  stop(): Promise<void>;
}

export function startServer(args: string[]): Promise<RunningServer> {
  const child: ChildProcess = spawn(serverBinary, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolveReady, reject) => {
    const lines = createInterface({ input: child.stdout! });
    const timer = setTimeout(() => reject(new Error('vesklar-server did not become ready')), 30_000);
    child.on('exit', (code) => reject(new Error(`vesklar-server exited with ${code}`)));
    lines.on('line', (line) => {
      const ready = /^VESKLAR_READY (\d+)$/.exec(line);
      if (!ready) return;
      clearTimeout(timer);
      resolveReady({
        baseUrl: `http://127.0.0.1:${ready[1]}`,
        stop: () =>
          new Promise((done) => {
            if (child.exitCode !== null) return done();
            child.once('exit', () => done());
            child.stdin!.write('shutdown\n');
          }),
      });
    });
  });
}
