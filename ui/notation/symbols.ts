// Annotation symbols: one glyph table for every screen, the split of a node's two symbol fields into
// quality and evaluation, the toggle rule and the `!`/`?` key buffer.

export const SYMBOL_GLYPHS: Record<number, string> = {
  1: '!',
  2: '?',
  3: '!!',
  4: '??',
  5: '!?',
  6: '?!',
  7: '□',
  10: '=',
  13: '∞',
  14: '⩲',
  15: '⩱',
  16: '±',
  17: '∓',
  18: '+−',
  19: '−+',
  22: '⨀',
  23: '⨀',
  32: '⟳',
  33: '⟳',
  36: '↑',
  37: '↑',
  40: '→',
  41: '→',
  44: '=/∞',
  45: '∞/=',
  132: '⇆',
  133: '⇆',
  140: '△',
  141: '∇',
  142: '⌓',
  146: 'N',
  147: '×',
};

/** Codes with a name in the catalogue (`game.nag.<code>`). */
export const NAMED_SYMBOLS = [
  1, 2, 3, 4, 5, 6, 7, 10, 13, 14, 15, 16, 17, 18, 19, 32, 36, 40, 44, 132, 140, 141, 147,
];

export const glyph = (code: number | null | undefined): string => (code ? (SYMBOL_GLYPHS[code] ?? '') : '');

export const isQuality = (code: number | null | undefined): code is number =>
  !!code && code >= 1 && code <= 6;

export interface NodeSymbols {
  quality: number | null;
  evaluation: number | null;
}

/** The first of nag, nag2 that is 1..6 is the quality; the first that is not, the evaluation. */
export function readSymbols(node: { nag: number | null; nag2: number | null }): NodeSymbols {
  const both = [node.nag, node.nag2].filter((c): c is number => !!c);
  return {
    quality: both.find(isQuality) ?? null,
    evaluation: both.find((c) => !isQuality(c)) ?? null,
  };
}

/** Toggling a symbol: the same kind is replaced, or cleared when equal; the other kind stays. */
export function toggleSymbol(
  current: NodeSymbols,
  code: number,
): { nag: number | null; nag2: number | null } {
  const next = { ...current };
  if (isQuality(code)) next.quality = current.quality === code ? null : code;
  else next.evaluation = current.evaluation === code ? null : code;
  return { nag: next.quality, nag2: next.evaluation };
}

/**
 * The fields to send for toggling a symbol on a stored node: only the one of its kind when the node
 * keeps quality in `nag` and evaluation in `nag2`, so that a second symbol chosen before the first
 * was answered does not send the first one's field back as it was. A node read with the kinds the
 * other way round is rewritten whole.
 */
export function symbolPatch(
  node: { nag: number | null; nag2: number | null },
  code: number,
): { nag?: number | null; nag2?: number | null } {
  const next = toggleSymbol(readSymbols(node), code);
  const inPlace = (!node.nag || isQuality(node.nag)) && !isQuality(node.nag2);
  if (!inPlace) return next;
  return isQuality(code) ? { nag: next.nag } : { nag2: next.nag2 };
}

export const EVALUATION_GROUPS = [
  { key: 'evalWhite', codes: [14, 16, 18], fallback: 16 },
  { key: 'evalEqual', codes: [10, 13, 44], fallback: 10 },
  { key: 'evalBlack', codes: [15, 17, 19], fallback: 17 },
] as const;

export const OTHER_SYMBOLS = [36, 40, 32, 132, 140, 141, 7, 147];

export const QUALITY_COLOURS: Record<number, string> = {
  1: 'good',
  2: 'bad',
  3: 'good',
  4: 'bad',
  5: 'interesting',
  6: 'dubious',
};

// --- symbol keys ------------------------------------------------------------------------------------

export const SYMBOL_KEY_DELAY_MS = 260;
const BUFFER_CODES: Record<string, number> = { '!': 1, '?': 2, '!!': 3, '??': 4, '!?': 5, '?!': 6 };

/** The buffer belongs to one node and keeps its last two characters. */
export interface SymbolKeyBuffer {
  nodeId: string;
  text: string;
}

export function pushSymbolKey(
  buffer: SymbolKeyBuffer | null,
  nodeId: string,
  key: '!' | '?',
): SymbolKeyBuffer {
  const text = buffer && buffer.nodeId === nodeId ? buffer.text + key : key;
  return { nodeId, text: text.slice(-2) };
}

export const symbolForBuffer = (text: string): number | null => BUFFER_CODES[text] ?? null;

/**
 * Times the `!`/`?` keys: each key restarts a 260 ms wait, after which the buffer's symbol is handed
 * to `apply`. Changing node drops the buffer.
 */
export function createSymbolKeys(apply: (nodeId: string, code: number) => void) {
  let buffer: SymbolKeyBuffer | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  return {
    press(nodeId: string, key: '!' | '?') {
      buffer = pushSymbolKey(buffer, nodeId, key);
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        const held = buffer;
        buffer = null;
        timer = null;
        const code = held ? symbolForBuffer(held.text) : null;
        if (held && code) apply(held.nodeId, code);
      }, SYMBOL_KEY_DELAY_MS);
    },
    cancel() {
      if (timer) clearTimeout(timer);
      timer = null;
      buffer = null;
    },
  };
}
