// Pure rules of the engine provider sections: which badge each state shows, and the command lines
// that turn another computer into a provider.

export interface ProviderState {
  url: string;
  configured: boolean;
  connected: boolean;
  error: string;
}

export type ProviderBadge = 'connected' | 'connecting' | 'noEngineShared' | 'notLinked';

/** This computer as an engine: connected, else linked and offering (connecting) or not, else unlinked. */
export function providerBadge(state: ProviderState | null | undefined): ProviderBadge {
  if (!state) return 'notLinked';
  if (state.connected) return 'connected';
  if (state.url) return state.configured ? 'connecting' : 'noEngineShared';
  return 'notLinked';
}

/** A computer of yours as an engine, and the sharing section: is a provider connected? */
export function computerBadge(connected: boolean | undefined): 'connected' | 'noComputer' {
  return connected ? 'connected' : 'noComputer';
}

export const PROVIDER_COMMAND = 'vesklar-server engine-provider';

/** The three command lines shown with a link code; the server falls back to the page's origin. */
export function providerCommands(server: string, code: string, origin: string): string[] {
  const url = (server || origin).replace(/\/+$/, '');
  return [
    `${PROVIDER_COMMAND} link --url ${url} --token ${code}`,
    `${PROVIDER_COMMAND} add /path/to/stockfish`,
    `${PROVIDER_COMMAND} run`,
  ];
}

/** The text of a failed share: the two known refusals get their own words. */
export function shareErrorKey(code: string | undefined): string | null {
  if (code === 'user_not_found') return 'engines.settings.shareUserNotFound';
  if (code === 'self') return 'engines.settings.shareSelf';
  return null;
}
