import { describe, expect, it } from 'vitest';
import { ApiError } from '../../core/apiError';
import { OpenedFilesDrain, type OpenFileAnswer } from './openedFiles';

// A host queue and a local server in memory: what the drain sees of both.
function setup(options: { failOn?: Record<string, ApiError> } = {}) {
  const queue: string[] = [];
  const log: string[] = [];
  let signedIn = true;
  let onOpen: ((path: string) => void) | null = null;
  const drain = new OpenedFilesDrain({
    take: async () => queue.splice(0),
    open: async (path): Promise<OpenFileAnswer> => {
      onOpen?.(path);
      const failure = options.failOn?.[path];
      if (failure) throw failure;
      return { collectionId: `c-${path}` };
    },
    canImport: () => signedIn,
    opened: (a) => log.push(`opened ${a.collectionId}`),
    failed: (path, message) => log.push(`failed ${path}: ${message}`),
  });
  return {
    queue,
    log,
    drain,
    signIn: (on: boolean) => (signedIn = on),
    whileOpening: (fn: (path: string) => void) => (onOpen = fn),
  };
}

describe('opened files', () => {
  it('imports every queued path in order', async () => {
    const s = setup();
    s.queue.push('a.pgn', 'b.pgn');
    await s.drain.drain();
    expect(s.log).toEqual(['opened c-a.pgn', 'opened c-b.pgn']);
  });

  it('imports a file opened while the queue is being drained', async () => {
    const s = setup();
    s.queue.push('a.pgn');
    s.whileOpening((path) => {
      if (path === 'a.pgn') {
        s.queue.push('late.pgn');
        // The host's event arrives during the drain: that call returns at once.
        void s.drain.drain();
      }
    });
    await s.drain.drain();
    expect(s.log).toEqual(['opened c-a.pgn', 'opened c-late.pgn']);
    expect(s.queue).toEqual([]);
  });

  it('leaves the paths in the host queue while nobody is signed in, and imports them after sign-in', async () => {
    const s = setup();
    s.signIn(false);
    s.queue.push('a.pgn');
    await s.drain.drain();
    expect(s.queue).toEqual(['a.pgn']);
    s.signIn(true);
    await s.drain.drain();
    expect(s.log).toEqual(['opened c-a.pgn']);
  });

  it('keeps a path whose import met an ended session or no server, and retries it first', async () => {
    const failOn = { 'b.pgn': new ApiError(401, 'expired') };
    const s = setup({ failOn });
    s.queue.push('a.pgn', 'b.pgn', 'c.pgn');
    await s.drain.drain();
    expect(s.log).toEqual(['opened c-a.pgn']);
    expect(s.drain.kept).toEqual(['b.pgn', 'c.pgn']);
    delete (failOn as Record<string, ApiError>)['b.pgn'];
    s.queue.push('d.pgn');
    await s.drain.drain();
    expect(s.log).toEqual(['opened c-a.pgn', 'opened c-b.pgn', 'opened c-c.pgn', 'opened c-d.pgn']);
  });

  it('reports a file the server refuses and goes on with the next', async () => {
    const s = setup({ failOn: { 'bad.zip': new ApiError(400, 'not a PGN') } });
    s.queue.push('bad.zip', 'ok.pgn');
    await s.drain.drain();
    expect(s.log).toEqual(['failed bad.zip: not a PGN', 'opened c-ok.pgn']);
  });
});
