// The engine host's fixed texts: shown as they stand in every interface language.
export const ENGINE_MESSAGES = {
  workerUnavailable: "No s'ha pogut carregar el motor Stockfish.",
  engineError: 'Error del motor: ',
  noSession: 'Sessió caducada; torna a entrar.',
  cannotConnect: "No s'ha pogut connectar amb el motor remot.",
  noGpu: "El motor no troba la targeta gràfica del servidor. Avisa l'administrador.",
  close4401: 'Sessió no vàlida per al motor remot.',
  close4429: "El motor remot està ocupat. Torna-ho a provar d'aquí un moment.",
  close4404: 'Aquest motor no està disponible al servidor.',
  close4503: "L'ordinador que té aquest motor no està connectat.",
  close4500: 'El motor ha fallat.',
  reconnecting: (k: number) => `Reconnectant amb el motor remot… (${k}/5)`,
  searchWorkerUnavailable: "No s'ha pogut carregar el motor",
  searchWorkerError: 'Error del motor',
  searchNoSession: 'Sense sessió per al motor',
  searchCannotConnect: "No s'ha pogut connectar amb el motor",
  searchClosed: (code: number) => `Motor tancat (${code})`,
} as const;

/** The text of a relay close code that ends a slot without retrying; null for the others. */
export function closeMessage(code: number, reason: string): string | null {
  switch (code) {
    case 4401:
      return ENGINE_MESSAGES.close4401;
    case 4429:
      return ENGINE_MESSAGES.close4429;
    case 4404:
      return ENGINE_MESSAGES.close4404;
    case 4503:
      return ENGINE_MESSAGES.close4503;
    case 4500:
      return reason || ENGINE_MESSAGES.close4500;
    default:
      return null;
  }
}

/** The text of an engine line beginning with `error`. */
export function errorLineMessage(line: string): string {
  const rest = line.slice('error'.length).trim();
  return /cuda/i.test(rest) ? ENGINE_MESSAGES.noGpu : ENGINE_MESSAGES.engineError + rest;
}

/** Waits before reconnection attempt k+1 (k attempts made so far). */
export const reconnectDelay = (k: number) => Math.min(1000 * 2 ** k, 15000);
export const MAX_RECONNECTIONS = 5;
