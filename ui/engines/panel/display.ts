// What the analysis panel computes from engine lines: score texts, the evaluation bar, the
// playability indicator, best-move arrows and numbered move texts.
import { Chess, plyNumbers, sideToMove } from '../../core/chess';
import { userSan, type NotationPrefs } from '../../notation/display';
import { uciToSan, type AnalysisLine } from '../host/uci';

/** Where an engine runs, as the catalogue key of its words (or the external computer's own name):
 * the server's engines run on this computer when the server is the desktop's own local one. */
export function engineWhere(
  engine: { kind: 'wasm' | 'server' | 'local' | 'external'; host?: string | null },
  localServer: boolean,
): { key: string } | { host: string } {
  if (engine.kind === 'external' && engine.host) return { host: engine.host };
  if (engine.kind === 'server' && localServer) return { key: 'engines.where.local' };
  return { key: `engines.where.${engine.kind}` };
}

export function scoreText(line: Pick<AnalysisLine, 'cp' | 'mate'> | null | undefined): string {
  if (line?.mate !== null && line?.mate !== undefined)
    return line.mate > 0 ? `#${line.mate}` : `#-${Math.abs(line.mate)}`;
  if (line?.cp === null || line?.cp === undefined) return '—';
  const text = (line.cp / 100).toFixed(2);
  return line.cp >= 0 ? `+${text.replace('-', '')}` : text;
}

/** White's share of the bar, in percent. */
export function evalShare(line: Pick<AnalysisLine, 'cp' | 'mate'> | null | undefined): number {
  if (line?.mate !== null && line?.mate !== undefined) return line.mate > 0 ? 97 : 3;
  if (line?.cp === null || line?.cp === undefined) return 50;
  return Math.min(97, Math.max(3, Math.tanh(line.cp / 400) * 50 + 50));
}

export interface Playability {
  level: 0 | 1 | 2 | 3;
  good: number;
  total: number;
}

export function playability(lines: AnalysisLine[], fen: string): Playability | null {
  const deep = lines.filter((l) => l.depth >= 12);
  const first = deep.find((l) => l.multipv === 1);
  if (!first) return null;
  const sign = sideToMove(fen) === 'black' ? -1 : 1;
  if (first.mate !== null && first.mate * sign < 0) return null;
  const scores: number[] = [];
  for (const line of deep) {
    if (line.mate !== null) scores.push(line.mate * sign > 0 ? 1 : 0);
    else if (line.cp !== null) scores.push(1 / (1 + Math.exp(-0.00368208 * line.cp * sign)));
  }
  if (scores.length < 2) return null;
  const best = Math.max(...scores);
  if (best < 0.15) return null;
  const good = scores.filter((s) => best - s <= 0.05 + 1e-9).length;
  const total = scores.length;
  const level = good <= 1 ? 0 : good === 2 ? 1 : good >= 5 || good === total ? 3 : 2;
  return { level, good, total };
}

export interface Arrow {
  key: string;
  from: string;
  to: string;
  color: string;
  dashed: boolean;
}

export function bestMoveArrows(
  slots: { id: string; color: string; firstMove: string | undefined }[],
  fen: string,
  threat: boolean,
): Arrow[] {
  const arrows: Arrow[] = [];
  let board: Chess | null = null;
  try {
    board = new Chess(fen);
    for (const slot of slots) {
      const move = slot.firstMove;
      if (!move || move.length < 4) continue;
      const from = move.slice(0, 2);
      const to = move.slice(2, 4);
      const legal = board.moves({ square: from, verbose: true }).some((m) => m.to === to);
      if (legal) arrows.push({ key: slot.id, from, to, color: slot.color, dashed: threat });
    }
  } catch {
    return arrows;
  } finally {
    board?.dispose();
  }
  return arrows;
}

/**
 * SAN moves with move numbers from the position, in the user's notation: "12.e4 e5 13.Nf3",
 * "12…e5 13.♞f3". Show it inside an element with the notation's class (`notationClass`).
 */
export function numberedMoves(fen: string, san: string[], notation: NotationPrefs): string {
  return numberedParts(fen, san, notation).join(' ');
}

/** Each move with the number it carries: ["12.e4", "e5", "13.Nf3"]. */
export function numberedParts(fen: string, sanMoves: string[], notation: NotationPrefs): string[] {
  const san = sanMoves.map((move) => userSan(move, notation));
  const plies = plyNumbers(fen, san.length);
  return san.map((move, i) => {
    const { number, white } = plies[i]!;
    if (white) return `${number}.${move}`;
    return i === 0 ? `${number}…${move}` : move;
  });
}

/** The moves of a line as shown: converted again from the analysed position, up to 16. */
export function lineMoves(fen: string, line: Pick<AnalysisLine, 'san' | 'uci'>): string[] {
  const again = uciToSan(fen, line.uci, 16);
  return again.length >= line.san.length ? again : line.san;
}
