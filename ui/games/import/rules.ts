// The small rules of bringing PGN in and out: pasted text, file names, the import summary.
import type { ImportLog } from '../../core/api/collections';
import { isApiError } from '../../core/apiError';

// One whole FEN and nothing else: placement, side, castling, en passant and both counters.
const WHOLE_FEN = /^[rnbqkpRNBQKP1-8/]+ [wb] [KQkq-]+ [a-h36-]+ \d+ \d+$/;
export const isWholeFen = (text: string): boolean => WHOLE_FEN.test(text.trim());

// The first Event tag's value, unless it is only a placeholder.
export function eventOf(pgn: string): string | null {
  const m = /\[\s*Event\s+"((?:[^"\\]|\\.)*)"\s*\]/.exec(pgn);
  const value = m?.[1]?.replace(/\\"/g, '"').trim();
  return value && value !== '?' && value !== '??' ? value : null;
}

const two = (n: number) => String(n).padStart(2, '0');
export const isoDay = (d: Date) => `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;

// A new collection for pasted text is named by the user, else "PGN" and today's date.
export const pastedCollectionName = (typed: string, now: Date): string =>
  typed.trim() || `PGN ${isoDay(now)}`;

// Pasted text going into an existing collection is named after its event, with the UTC time.
export function pastedFileName(pgn: string, now: Date): string {
  const stamp = `${now.getUTCFullYear()}-${two(now.getUTCMonth() + 1)}-${two(now.getUTCDate())} ${two(
    now.getUTCHours(),
  )}:${two(now.getUTCMinutes())}`;
  return `${eventOf(pgn) ?? 'Pasted PGN'} (${stamp}).pgn`;
}

// A file's name without the extensions an import accepts.
export const IMPORT_EXTENSIONS = ['.pgn', '.cbv', '.2cbv', '.zip'];
export const nameWithoutExtension = (fileName: string): string => {
  const lower = fileName.toLowerCase();
  const ext = IMPORT_EXTENSIONS.find((e) => lower.endsWith(e));
  return ext ? fileName.slice(0, -ext.length) : fileName;
};

export interface Summary {
  key: string;
  values: Record<string, number>;
}

// The sentence under a finished import.
export function importSummary(log: ImportLog): Summary {
  if (log.status === 'error') return { key: 'import.summaryError', values: {} };
  const added = log.imported ?? 0;
  const dup = log.duplicates ?? 0;
  if (added === 0 && dup > 0) return { key: 'import.summaryAllDup', values: { count: dup } };
  if (added === 0 && (log.errors ?? 0) > 0) return { key: 'import.summaryUnreadable', values: {} };
  if (added === 0) return { key: 'import.summaryNone', values: {} };
  if (dup > 0) return { key: 'import.summaryMixed', values: { count: added, dup } };
  return { key: 'import.summaryOk', values: { count: added } };
}

// What became of the games with an illegal move, and whether they can be imported up to it now.
export function illegalMovesNote(log: ImportLog): Summary | null {
  const count = log.illegalMoves ?? 0;
  if (log.status !== 'ok' || count === 0) return null;
  return { key: log.keptPartial ? 'import.illegalKept' : 'import.illegalSkipped', values: { count } };
}

export interface Progress {
  done: number;
  total: number;
  percent: number;
}

// Processed as done of total, once the server knows the total.
export function importProgress(log: ImportLog): Progress | null {
  const total = log.totalGames ?? 0;
  if (!total) return null;
  const done = (log.imported ?? 0) + (log.duplicates ?? 0) + (log.errors ?? 0);
  return { done, total, percent: Math.round((done / total) * 100) };
}

export const seconds = (ms: number | undefined) => ((ms ?? 0) / 1000).toFixed(1);
export const kilobytes = (bytes: number | null | undefined) => ((bytes ?? 0) / 1024).toFixed(1);

// An illegal move of pasted or opened PGN as the server names it: the move as written, the position
// it was tried in, where it stands in the text and how many moves were read before it.
export interface IllegalMove {
  move: string;
  moveNumber: number;
  whiteMove: boolean;
  inVariation: boolean;
  line: number;
  column: number;
  movesBefore: number;
}

// The illegal move a refused merge names, or null for any other failure.
export function illegalMoveOf(e: unknown): IllegalMove | null {
  if (!isApiError(e) || e.code !== 'pgn_illegal_move') return null;
  const m = e.answer?.illegalMove as Partial<IllegalMove> | undefined;
  if (!m || typeof m.move !== 'string' || typeof m.moveNumber !== 'number') return null;
  return {
    move: m.move,
    moveNumber: m.moveNumber,
    whiteMove: m.whiteMove !== false,
    inVariation: m.inVariation === true,
    line: m.line ?? 1,
    column: m.column ?? 1,
    movesBefore: m.movesBefore ?? 0,
  };
}

// "12. Ke3", "12... Nf6": the move with its number, as PGN writes it.
export const numberedMove = (m: IllegalMove): string =>
  `${m.moveNumber}${m.whiteMove ? '.' : '...'} ${m.move}`;

// The sentence naming the move and where it stands: its catalogue key and values.
export const illegalMoveText = (m: IllegalMove) => ({
  key: m.inVariation ? 'import.illegalMoveInVariation' : 'import.illegalMove',
  values: { move: numberedMove(m), line: m.line, column: m.column },
});
