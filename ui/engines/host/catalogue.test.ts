import { describe, expect, it } from 'vitest';
import { buildCatalogue, mergeStatus, type EngineStatus } from './catalogue';

const status: EngineStatus = {
  remote: true,
  engines: ['sf', 'lc0'],
  local: [{ id: '4', name: 'Berserk 12', values: { Hash: 64 } }],
  external: [{ id: 'pc:1', name: 'Stockfish 17', host: 'study-pc' }],
};

describe('engine catalogue', () => {
  it('orders server engines, the built-in engine, local and external ones, with their colours', () => {
    const entries = buildCatalogue(status, { sf: { limit: { kind: 'depth', value: 20 } } }, []);
    expect(entries.map((e) => [e.id, e.kind, e.name, e.wsParam, e.color])).toEqual([
      ['sf', 'server', 'Stockfish', 'sf', '#14b8a6'],
      ['lc0', 'server', 'Lc0', 'lc0', '#8b5cf6'],
      ['wasm', 'wasm', 'Stockfish', null, '#14b8a6'],
      ['local:4', 'local', 'Berserk 12', 'local:4', '#a3e635'],
      ['ext:pc:1', 'external', 'Stockfish 17', 'ext:pc:1', '#ec4899'],
    ]);
    expect(entries[0]).toMatchObject({ values: { MultiPV: 3 }, limit: { kind: 'depth', value: 20 } });
    expect(entries[1]!.options.map((o) => o.name)).toEqual(['Contempt', 'ContemptMode']);
    expect(entries[3]).toMatchObject({ values: { Hash: 64 }, limit: { kind: 'infinite' } });
    expect(entries[4]!.host).toBe('study-pc');
  });

  it('leaves server engines out while the server offers none', () => {
    expect(buildCatalogue({ ...status, remote: false }, {}, []).map((e) => e.id)).toEqual([
      'wasm',
      'local:4',
      'ext:pc:1',
    ]);
  });

  it("merges the cloud's status: its engines when the local server has none, other computers' engines", () => {
    const local: EngineStatus = { remote: false, engines: [], local: [], external: [], host: 'this-pc' };
    const cloud: EngineStatus = {
      remote: true,
      engines: ['sf'],
      local: [],
      external: [
        { id: 'a', name: 'A', host: 'this-pc' },
        { id: 'b', name: 'B', host: 'other' },
      ],
    };
    const merged = mergeStatus(local, cloud);
    expect(merged.remote).toBe(true);
    expect(merged.engines).toEqual(['sf']);
    expect(merged.external.map((e) => e.id)).toEqual(['b']);
    expect(mergeStatus(local, null)).toBe(local);
  });
});
