// The host bridge: `window.__VESKLAR__`, installed by the desktop host before the page's scripts run
// and absent in a plain browser. Failures of host commands are plain Catalan texts; they are passed
// on unchanged, wrapped in an Error so callers can rely on `.message`.

export interface HostEvent<T = unknown> {
  event: string;
  payload: T;
}

interface HostBridge {
  core: {
    invoke(
      name: string,
      args?: Record<string, unknown> | Uint8Array,
      options?: { headers?: Record<string, string> },
    ): Promise<unknown>;
  };
  event: {
    listen(event: string, handler: (e: HostEvent) => void): Promise<() => void>;
  };
}

export class HostError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'HostError';
  }
}

function bridge(): HostBridge | null {
  const candidate = (globalThis as { __VESKLAR__?: HostBridge }).__VESKLAR__;
  return candidate && typeof candidate.core?.invoke === 'function' ? candidate : null;
}

export function hasHost(): boolean {
  return bridge() !== null;
}

export async function invoke<T = unknown>(
  name: string,
  args?: Record<string, unknown> | Uint8Array,
  options?: { headers?: Record<string, string> },
): Promise<T> {
  const host = bridge();
  if (!host) throw new HostError(`Command ${name} not found`);
  try {
    return (await host.core.invoke(name, args, options)) as T;
  } catch (failure) {
    throw new HostError(
      typeof failure === 'string' ? failure : String((failure as Error)?.message ?? failure),
    );
  }
}

// Resolves with the unlisten function; outside the host it does nothing.
export async function listen<T = unknown>(
  event: string,
  handler: (e: HostEvent<T>) => void,
): Promise<() => void> {
  const host = bridge();
  if (!host) return () => {};
  return host.event.listen(event, handler as (e: HostEvent) => void);
}

// Subscribes for the life of a component: safe against unmounting before listen() resolved.
export function listenWhileMounted<T = unknown>(
  event: string,
  handler: (e: HostEvent<T>) => void,
): () => void {
  let stop: (() => void) | null = null;
  let cancelled = false;
  listen<T>(event, handler)
    .then((unlisten) => (cancelled ? unlisten() : (stop = unlisten)))
    .catch((e) => console.warn(`host event ${event}:`, e));
  return () => {
    cancelled = true;
    stop?.();
  };
}
