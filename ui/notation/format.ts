// How a move's parts are written: number, clock, imported evaluation, result, figurines, and the
// colour rules of move tags and comments.

export type ClockDisplay = 'hms' | 'spent' | 'minutes';

/** `12.` before a White move, `12...` (or `12…` in running text) before a Black one. */
export const moveNumberText = (moveNumber: number, isWhiteMove: boolean, ellipsis = '...') =>
  `${moveNumber}${isWhiteMove ? '.' : ellipsis}`;

/** `h:mm:ss` from one hour up, else `m:ss`; `withHours` always writes the hours. */
export function hms(seconds: number, withHours = false): string {
  const total = Math.max(0, Math.round(seconds));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const ss = String(s).padStart(2, '0');
  if (h > 0 || withHours) return `${h}:${String(m).padStart(2, '0')}:${ss}`;
  return `${m}:${ss}`;
}

/** Below a minute `42"`, else the minutes rounded and `'`. */
export function minutesText(seconds: number): string {
  if (seconds < 60) return `${Math.round(seconds)}"`;
  return `${Math.round(seconds / 60)}'`;
}

export const validClock = (clk: unknown): clk is number =>
  typeof clk === 'number' && Number.isFinite(clk) && clk >= 0;

/**
 * The clock as shown on a move; `earlier` is the mover's clock two plies before (for `spent`).
 * Narrow screens show `hms` as `minutes`.
 */
export function clockText(
  clk: number,
  display: ClockDisplay,
  earlier: number | null,
  narrow = false,
): string {
  if (display === 'spent') {
    if (earlier === null) return minutesText(clk);
    return `${minutesText(Math.max(0, earlier - clk))}·${minutesText(clk)}`;
  }
  if (display === 'minutes' || narrow) return minutesText(clk);
  return hms(clk);
}

const MINUS = '−';

/** Mate as `#3` / `#−3`; centipawns as signed pawns with two decimals. */
export function evalText(evaluation: { cp: number } | { mate: number }): { text: string; sign: number } {
  if ('mate' in evaluation) {
    const m = evaluation.mate;
    return { text: `#${m < 0 ? MINUS : ''}${Math.abs(m)}`, sign: Math.sign(m) };
  }
  const pawns = evaluation.cp / 100;
  const rounded = Math.abs(pawns).toFixed(2);
  if (rounded === '0.00') return { text: '0.00', sign: 0 };
  return { text: `${pawns > 0 ? '+' : MINUS}${rounded}`, sign: Math.sign(pawns) };
}

export function resultText(result: string | null | undefined): string {
  if (result === '1-0' || result === '0-1') return result;
  if (result === '1/2-1/2') return '½-½';
  return '';
}

// --- figurines ---------------------------------------------------------------------------------------

export type SanPart = { piece: 'K' | 'Q' | 'R' | 'B' | 'N' } | { text: string };

/** A leading piece letter and the promotion piece become figurines; pawns and castling stay text. */
export function splitSan(san: string): SanPart[] {
  const parts: SanPart[] = [];
  let rest = san;
  const lead = /^[KQRBN]/.exec(rest);
  if (lead) {
    parts.push({ piece: lead[0] as 'K' });
    rest = rest.slice(1);
  }
  const promo = /=([QRBN])/.exec(rest);
  if (promo) {
    parts.push({ text: rest.slice(0, promo.index + 1) });
    parts.push({ piece: promo[1] as 'Q' });
    rest = rest.slice(promo.index + 2);
  }
  if (rest) parts.push({ text: rest });
  return parts;
}

const UNICODE_PIECES: Record<string, string> = { K: '♔', Q: '♕', R: '♖', B: '♗', N: '♘' };

/** Where text cannot hold outlines (menu titles, tooltips, dialogs). */
export function sanInText(san: string, notation: 'san' | 'figurine'): string {
  if (notation === 'san') return san;
  return splitSan(san)
    .map((p) => ('piece' in p ? UNICODE_PIECES[p.piece] : p.text))
    .join('');
}

// --- comments --------------------------------------------------------------------------------------

const CLOCK_COMMENT = /^([WBN]) ?(\d+):(\d{2}):(\d{2})(?: \d+(?:\.\d+)?)?$/;

/** A comment that is only a side letter and a clock reads `W 84'` on narrow screens. */
export function compactClockComment(text: string): string | null {
  const m = CLOCK_COMMENT.exec(text.trim());
  if (!m) return null;
  const minutes = Math.round(Number(m[2]) * 60 + Number(m[3]) + Number(m[4]) / 60);
  return `${m[1]} ${minutes}'`;
}

export const longComment = (text: string) => text.length > 150 || text.split('\n').length > 3;

export type CommentPart = { text: string } | { gameId: string; text: string };

/** `[#123]` inside a comment links to game 123. */
export function commentParts(text: string): CommentPart[] {
  const parts: CommentPart[] = [];
  let last = 0;
  for (const m of text.matchAll(/\[#(\d+)\]/g)) {
    if (m.index! > last) parts.push({ text: text.slice(last, m.index) });
    parts.push({ gameId: m[1]!, text: m[0] });
    last = m.index! + m[0].length;
  }
  if (last < text.length) parts.push({ text: text.slice(last) });
  return parts;
}

// --- colours -----------------------------------------------------------------------------------------

export const isHexColour = (c: unknown): c is string => typeof c === 'string' && /^#[0-9a-fA-F]{6}$/.test(c);

function luminance(hex: string): number {
  const channel = (i: number) => {
    const v = parseInt(hex.slice(i, i + 2), 16) / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

/** Black or white, whichever contrasts more with the colour; an invalid colour gets white. */
export function textOn(colour: string): '#000000' | '#ffffff' {
  if (!isHexColour(colour)) return '#ffffff';
  const l = luminance(colour);
  const withBlack = (l + 0.05) / 0.05;
  const withWhite = 1.05 / (l + 0.05);
  return withBlack > withWhite ? '#000000' : '#ffffff';
}

export type MoveColours = { main: string; comment: string; var1: string; var2: string; var3: string };

export function depthColour(colours: MoveColours, depth: number): string {
  const chosen =
    depth === 0 ? colours.main : depth === 1 ? colours.var1 : depth === 2 ? colours.var2 : colours.var3;
  return isHexColour(chosen) ? chosen : '';
}
