// The UCI text rules of the engine host: option announcements, option values, run configurations
// and info lines.
import { Chess, parseUciOption, uciOptionValue, type UciOption as EngineOption } from '../../core/chess';

export type { UciOption as EngineOption, UciOptionType as OptionType } from '../../core/chess';

export type LimitKind = 'infinite' | 'depth' | 'movetime' | 'nodes';
export interface SearchLimit {
  kind: LimitKind;
  value?: number;
}

export interface AnalysisLine {
  multipv: number;
  depth: number;
  cp: number | null;
  mate: number | null;
  san: string[];
  uci: string[];
}

/** An option announcement, read by the chess core (the server reads them with the same code). */
export const parseOptionLine = (line: string): EngineOption | null => parseUciOption(line);

/** The text of a `setoption` value, or null when nothing must be sent: the chess core's rules. */
export const normaliseValue = (value: unknown, option: EngineOption | undefined): string | null =>
  uciOptionValue(value, option);

export function goCommand(limit: SearchLimit | undefined): string {
  switch (limit?.kind) {
    case 'depth':
      return `go depth ${limit.value ?? 25}`;
    case 'movetime':
      return `go movetime ${limit.value ?? 3000}`;
    case 'nodes':
      return `go nodes ${limit.value ?? 5000000}`;
    default:
      return 'go infinite';
  }
}

export interface RunConfiguration {
  options: string[];
  go: string;
  identity: string;
}

/** Option commands (built-in and server engines only), MultiPV last, and the `go` command. */
export function runConfiguration(
  entry: { kind: string; values: Record<string, unknown>; options: EngineOption[]; limit: SearchLimit },
  lineCount: number,
): RunConfiguration {
  const options: string[] = [];
  if (entry.kind === 'wasm' || entry.kind === 'server') {
    for (const [name, value] of Object.entries(entry.values)) {
      if (name === 'MultiPV') continue;
      const text = normaliseValue(
        value,
        entry.options.find((o) => o.name === name),
      );
      if (text !== null) options.push(`setoption name ${name} value ${text}`);
    }
  }
  options.push(`setoption name MultiPV value ${lineCount}`);
  const go = goCommand(entry.limit);
  return { options, go, identity: `${options.join('|')}::${go}` };
}

function numberAfter(words: string[], key: string, from = 0): number | null {
  const at = words.indexOf(key, from);
  if (at < 0 || at + 1 >= words.length) return null;
  const n = Number(words[at + 1]);
  return Number.isFinite(n) ? n : null;
}

/** SAN of UCI moves from a position, stopping at `limit` moves or the first illegal one. */
export function uciToSan(fen: string, moves: string[], limit: number): string[] {
  const san: string[] = [];
  let board: Chess;
  try {
    board = new Chess(fen);
  } catch {
    return san;
  }
  try {
    for (const move of moves.slice(0, limit)) {
      if (move.length < 4) break;
      try {
        const played = board.move({ from: move.slice(0, 2), to: move.slice(2, 4), promotion: move[4] });
        san.push(played.san);
      } catch {
        break;
      }
    }
  } finally {
    board.dispose();
  }
  return san;
}

export function parseInfoLine(line: string, fen: string): AnalysisLine | null {
  if (!line.startsWith('info') || !line.includes(' pv ')) return null;
  const head = line.slice(0, line.indexOf(' pv ')).split(/\s+/);
  const depth = numberAfter(head, 'depth');
  const uci = line
    .slice(line.indexOf(' pv ') + 4)
    .trim()
    .split(/\s+/)
    .filter(Boolean);
  if (depth === null || uci.length === 0) return null;
  const scoreAt = head.indexOf('score');
  let cp = scoreAt >= 0 && head[scoreAt + 1] === 'cp' ? numberAfter(head, 'cp', scoreAt) : null;
  let mate = scoreAt >= 0 && head[scoreAt + 1] === 'mate' ? numberAfter(head, 'mate', scoreAt) : null;
  if (fen.split(/\s+/)[1] === 'b') {
    if (cp !== null) cp = -cp;
    if (mate !== null) mate = -mate;
  }
  return { multipv: numberAfter(head, 'multipv') ?? 1, depth, cp, mate, san: uciToSan(fen, uci, 8), uci };
}
