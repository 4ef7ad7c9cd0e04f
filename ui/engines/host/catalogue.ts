// The engine catalogue: which engines can be switched on, how to reach each, and the engine status
// they come from (the local server's merged with the cloud account's on the desktop).
import { enginesApi } from '../../core/api/engines';
import { cloudBase, isLocalBackendReady, primaryBase } from '../../core/bases';
import { isDesktop } from '../../core/platform';
import { readKey, writeKey } from '../../core/storage';
import type { EngineOption, SearchLimit } from './uci';

export type EngineKind = 'wasm' | 'server' | 'local' | 'external';

export interface EngineEntry {
  id: string;
  kind: EngineKind;
  name: string;
  wsParam: string | null;
  options: EngineOption[];
  values: Record<string, unknown>;
  limit: SearchLimit;
  color: string;
  host?: string;
}

export interface LinkedEngineStatus {
  id: string;
  name: string;
  options?: EngineOption[];
  values?: Record<string, unknown>;
  limit?: SearchLimit;
  host?: string;
}
export interface EngineStatus {
  remote: boolean;
  engines: string[];
  local: LinkedEngineStatus[];
  external: LinkedEngineStatus[];
  host?: string;
}
export const EMPTY_STATUS: EngineStatus = { remote: false, engines: [], local: [], external: [] };

export type EngineTuning = Record<string, { values?: Record<string, unknown>; limit?: SearchLimit }>;

const LC0_OPTIONS: EngineOption[] = [
  { name: 'Contempt', type: 'spin', default: '0', min: -1000, max: 1000 },
  {
    name: 'ContemptMode',
    type: 'combo',
    default: 'disable',
    vars: ['disable', 'white_side_analysis', 'black_side_analysis', 'play'],
  },
];
const OTHER_COLOURS = ['#ec4899', '#f59e0b', '#06b6d4', '#a3e635'];
export const WASM_OPTIONS_KEY = 'vkWasmEngineOptions';

export function engineColor(id: string, position: number): string {
  if (id === 'wasm' || id === 'sf') return '#14b8a6';
  if (id === 'lc0') return '#8b5cf6';
  return OTHER_COLOURS[position % 4] ?? '#ec4899';
}

export function cachedWasmOptions(): EngineOption[] {
  try {
    const parsed = JSON.parse(readKey(WASM_OPTIONS_KEY) ?? '[]') as unknown;
    return Array.isArray(parsed) ? (parsed as EngineOption[]) : [];
  } catch {
    return [];
  }
}
export function cacheWasmOptions(options: EngineOption[]): void {
  if (options.length > 0) writeKey(WASM_OPTIONS_KEY, JSON.stringify(options));
}

function tuned(tuning: EngineTuning, id: string) {
  const own = tuning[id] ?? {};
  return {
    values: { MultiPV: 3, ...(own.values ?? {}) },
    limit: own.limit ?? { kind: 'infinite' as const },
  };
}

export function buildCatalogue(
  status: EngineStatus,
  tuning: EngineTuning,
  wasmOptions: EngineOption[],
): EngineEntry[] {
  const entries: Omit<EngineEntry, 'color'>[] = [];
  if (status.remote)
    for (const id of status.engines)
      entries.push({
        id,
        kind: 'server',
        name: id === 'lc0' ? 'Lc0' : 'Stockfish',
        wsParam: id,
        options: id === 'lc0' ? LC0_OPTIONS : [],
        ...tuned(tuning, id),
      });
  entries.push({
    id: 'wasm',
    kind: 'wasm',
    name: 'Stockfish',
    wsParam: null,
    options: wasmOptions,
    ...tuned(tuning, 'wasm'),
  });
  const linked = (list: LinkedEngineStatus[], kind: 'local' | 'external', prefix: string) => {
    for (const e of list)
      entries.push({
        id: prefix + e.id,
        kind,
        name: e.name,
        wsParam: prefix + e.id,
        options: e.options ?? [],
        values: e.values ?? {},
        limit: e.limit ?? { kind: 'infinite' },
        ...(kind === 'external' ? { host: e.host } : {}),
      });
  };
  linked(status.local, 'local', 'local:');
  linked(status.external, 'external', 'ext:');
  return entries.map((e, position) => ({ ...e, color: engineColor(e.id, position) }));
}

/** The local answer with the cloud account's, as the desktop with a cloud token sees them. */
export function mergeStatus(local: EngineStatus, cloud: EngineStatus | null): EngineStatus {
  if (!cloud) return local;
  return {
    remote: local.remote || cloud.remote,
    engines: local.remote ? local.engines : cloud.engines,
    local: local.local,
    external: [...local.external, ...cloud.external.filter((e) => !local.host || e.host !== local.host)],
    ...(local.host ? { host: local.host } : {}),
  };
}

function asStatus(raw: unknown): EngineStatus {
  const r = (raw ?? {}) as Partial<EngineStatus>;
  return {
    remote: r.remote === true,
    engines: Array.isArray(r.engines) ? r.engines : [],
    local: Array.isArray(r.local) ? r.local : [],
    external: Array.isArray(r.external) ? r.external : [],
    ...(typeof r.host === 'string' ? { host: r.host } : {}),
  };
}

async function cloudStatus(token: string): Promise<EngineStatus | null> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), 6000);
  try {
    const res = await fetch(`${cloudBase()}/api/engine/status`, {
      headers: { Authorization: `Bearer ${token}` },
      signal: abort.signal,
    });
    return res.ok ? asStatus(await res.json()) : null;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

export async function fetchEngineStatus(): Promise<EngineStatus> {
  const local = asStatus(await enginesApi.status());
  const cloudToken = readKey('cloudToken');
  if (isDesktop() && isLocalBackendReady() && cloudToken)
    return mergeStatus(local, await cloudStatus(cloudToken));
  return local;
}

function toWebSocketScheme(url: string): string {
  return url.replace(/^http(s?):/i, (_m, secure: string) => `ws${secure}:`);
}

/** The relay address for an engine, or null when there is no token to open it with. */
export function relayUrl(wsParam: string): string | null {
  const cloudToken = readKey('cloudToken');
  let base: string;
  let token: string | null;
  if (isDesktop() && isLocalBackendReady() && cloudToken && !wsParam.startsWith('local:')) {
    base = cloudBase();
    token = cloudToken;
  } else {
    base = new URL(primaryBase(), globalThis.location?.href ?? 'http://localhost/').href.replace(/\/+$/, '');
    token = readKey('token');
  }
  if (!token) return null;
  const query = new URLSearchParams({ token, engine: wsParam });
  return `${toWebSocketScheme(base.replace(/\/+$/, ''))}/api/engine/ws?${query.toString()}`;
}
