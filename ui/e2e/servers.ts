// Starts real vesklar-server processes for the journeys and stops them afterwards.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { createInterface } from 'node:readline';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const uiRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const serverBinary =
  process.env.VESKLAR_SERVER_BIN ?? resolve(uiRoot, '../build/release/server/vesklar-server');

export interface RunningServer {
  baseUrl: string;
  stop(): Promise<void>;
}

export function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const probe = createServer();
    probe.listen(0, '127.0.0.1', () => {
      const address = probe.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      probe.close(() => done(port));
    });
    probe.on('error', fail);
  });
}

export function startServer(args: string[], cleanup: () => void = () => {}): Promise<RunningServer> {
  const child: ChildProcess = spawn(serverBinary, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolveReady, reject) => {
    const lines = createInterface({ input: child.stdout! });
    const timer = setTimeout(() => reject(new Error('vesklar-server did not become ready')), 90_000);
    child.on('exit', (code) => {
      cleanup();
      reject(new Error(`vesklar-server exited with ${code}`));
    });
    lines.on('line', (line) => {
      const ready = /^VESKLAR_READY (\d+)$/.exec(line);
      if (!ready) return;
      clearTimeout(timer);
      resolveReady({
        baseUrl: `http://127.0.0.1:${ready[1]}`,
        stop: () =>
          new Promise((done) => {
            // A server that already ended (also by a signal) has nothing left to stop.
            if (child.exitCode !== null || child.signalCode !== null) return done();
            const kill = setTimeout(() => child.kill('SIGKILL'), 20_000);
            child.once('exit', () => {
              clearTimeout(kill);
              done();
            });
            child.stdin!.write('shutdown\n');
          }),
      });
    });
  });
}

export interface CloudServerOptions {
  // Another build of the interface (the benchmarks compare two versions).
  uiDist?: string;
  // Further command-line options: stand-ins for outside services, the system administrator.
  extraArgs?: string[];
}

// A cloud-mode server with its own database cluster and a mail outbox, without e-mail verification,
// serving the built interface.
export async function startCloudServer({
  uiDist = resolve(uiRoot, 'dist'),
  extraArgs = [],
}: CloudServerOptions = {}): Promise<RunningServer> {
  const dir = mkdtempSync(join(tmpdir(), 'vesklar-cloud-'));
  const server = await startServer(
    [
      '--mode',
      'cloud',
      '--data-dir',
      join(dir, 'pg'),
      '--pg-port',
      String(await freePort()),
      '--api-port',
      '0',
      '--outbox',
      join(dir, 'outbox'),
      '--serve-ui',
      uiDist,
      '--email-verification',
      'off',
      ...extraArgs,
    ],
    () => rmSync(dir, { recursive: true, force: true }),
  );
  return {
    baseUrl: server.baseUrl,
    async stop() {
      await server.stop();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// A local-mode server (throw-away cluster) that signs its users in at the given cloud.
export function startLocalServer(cloudUrl: string): Promise<RunningServer> {
  return startServer(['--api-port', '0', '--serve-ui', resolve(uiRoot, 'dist'), '--cloud-url', cloudUrl]);
}
