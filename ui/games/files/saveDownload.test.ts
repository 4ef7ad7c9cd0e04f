// @vitest-environment jsdom
// The save function against a stand-in for the host bridge: the host's answers are what the
// desktop window gives (a path, null on cancel, a plain text on failure).
import { Blob as NodeBlob } from 'node:buffer';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SAVE_FILE_EVENT, saveDownload, type SaveOutcome } from './saveDownload';

type Answer = string | null | { fail: string };
let calls: { name: string; bytes: string; filename: string }[];

function installHost(answers: Record<string, Answer>) {
  (globalThis as { __VESKLAR__?: unknown }).__VESKLAR__ = {
    core: {
      invoke: async (name: string, body: Uint8Array, options: { headers: Record<string, string> }) => {
        calls.push({ name, bytes: new TextDecoder().decode(body), filename: options.headers['x-filename']! });
        const answer = name in answers ? answers[name] : { fail: `Command ${name} not found` };
        if (answer && typeof answer === 'object') throw answer.fail;
        return answer;
      },
    },
    event: { listen: async () => () => {} },
  };
}

describe('saveDownload', () => {
  let seen: SaveOutcome[];
  const listener = (e: Event) => seen.push((e as CustomEvent<SaveOutcome>).detail);
  beforeEach(() => {
    calls = [];
    seen = [];
    window.addEventListener(SAVE_FILE_EVENT, listener);
  });
  afterEach(() => {
    window.removeEventListener(SAVE_FILE_EVENT, listener);
    delete (globalThis as { __VESKLAR__?: unknown }).__VESKLAR__;
    vi.restoreAllMocks();
  });
  // jsdom's Blob cannot give its bytes; the web view's and Node's can.
  const blob = new NodeBlob(['[Event "x"]']) as unknown as Blob;

  it.each<[string, Record<string, Answer>, SaveOutcome, string[]]>([
    [
      'the save dialog',
      { save_download_as: '/home/u/a b.pgn' },
      { status: 'saved', filename: 'a b_c.pgn', path: '/home/u/a b.pgn' },
      ['save_download_as'],
    ],
    [
      'a cancelled dialog',
      { save_download_as: null },
      { status: 'cancelled', filename: 'a b_c.pgn' },
      ['save_download_as'],
    ],
    [
      'a host without the dialog: straight into Downloads',
      {
        save_download_as: { fail: 'Command save_download_as not allowed by ACL' },
        save_download: '/dl/a b_c.pgn',
      },
      { status: 'saved', filename: 'a b_c.pgn', path: '/dl/a b_c.pgn' },
      ['save_download_as', 'save_download'],
    ],
    [
      'a host with neither',
      {},
      { status: 'unsupported', filename: 'a b_c.pgn' },
      ['save_download_as', 'save_download'],
    ],
    [
      'a failing dialog',
      { save_download_as: { fail: 'no puc desar el fitxer: disc ple' } },
      { status: 'error', filename: 'a b_c.pgn', message: 'no puc desar el fitxer: disc ple' },
      ['save_download_as'],
    ],
    [
      'a failing fallback',
      {
        save_download_as: { fail: 'Unknown command' },
        save_download: { fail: 'no trobo la carpeta de baixades: x' },
      },
      { status: 'error', filename: 'a b_c.pgn', message: 'no trobo la carpeta de baixades: x' },
      ['save_download_as', 'save_download'],
    ],
  ])('in the desktop window: %s', async (_case, answers, outcome, commands) => {
    installHost(answers);
    expect(await saveDownload(blob, 'a b:c.pgn')).toEqual(outcome);
    expect(calls.map((c) => c.name)).toEqual(commands);
    expect(calls.every((c) => c.bytes === '[Event "x"]' && c.filename === 'a%20b_c.pgn')).toBe(true);
    expect(seen).toEqual([outcome]);
  });

  it('in a browser: a download of the blob under the cleaned name, the address released later', async () => {
    vi.useFakeTimers();
    const created = vi.fn(() => 'blob:1');
    const revoked = vi.fn();
    Object.assign(URL, { createObjectURL: created, revokeObjectURL: revoked });
    const clicks: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicks.push(this.download);
    });
    expect(await saveDownload(blob, 'é/x.pgn')).toEqual({
      status: 'saved',
      filename: 'é_x.pgn',
      browser: true,
    });
    expect(clicks).toEqual(['é_x.pgn']);
    expect(revoked).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1000);
    expect(revoked).toHaveBeenCalledWith('blob:1');
    vi.useRealTimers();
  });
});
