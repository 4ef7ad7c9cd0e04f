// The random repertoire drill as pure rules: which side asks each game, the plies a range takes, the
// question picked from a game's main line, the moves it accepts and the visit's counters.
import type { NodeRecord } from '../../core/chess/types';
import { solutionLine } from '../exercises/attempt';
import type { Side } from '../tree';

export type QNode = Pick<
  NodeRecord,
  'id' | 'parentId' | 'fen' | 'moveSan' | 'moveUci' | 'moveNumber' | 'isWhiteMove' | 'orderIndex'
>;

export interface Question {
  gameId: string;
  fen: string;
  side: Side;
  acceptedSan: string[];
  mainSan: string;
  mainUci: string;
}

export interface Range {
  from: number;
  to: number;
}
export const DEFAULT_RANGE: Range = { from: 2, to: 24 };
export const MAX_FROM = 60;
export const MAX_TO = 120;

// The range as typed: whole numbers, the first at least 1, the last never below the first.
export function cleanRange(from: unknown, to: unknown): Range {
  const whole = (v: unknown, fallback: number) => {
    const n = typeof v === 'number' ? v : Number(v);
    return Number.isFinite(n) ? Math.trunc(n) : fallback;
  };
  const f = Math.min(MAX_FROM, Math.max(1, whole(from, DEFAULT_RANGE.from)));
  const t = Math.min(MAX_TO, Math.max(f, whole(to, DEFAULT_RANGE.to)));
  return { from: f, to: t };
}

// A move's ply counted from its own number and colour: 1. e4 is ply 1, 1... e5 ply 2, a game that
// starts at move 20 with Black to move starts at ply 40.
export const plyOf = (n: Pick<QNode, 'moveNumber' | 'isWhiteMove'>) =>
  (n.moveNumber - 1) * 2 + (n.isWhiteMove ? 1 : 2);

// A game of a repertoire for both colours is asked from the side that branches less in its tree: the
// repertoire holds one move of its own side and many of the opponent's. White on a tie.
export function sideOfTree(nodes: readonly Pick<QNode, 'id' | 'parentId' | 'isWhiteMove'>[]): Side {
  const ids = new Set(nodes.map((n) => n.id));
  const children = new Map<string | null, typeof nodes>();
  for (const n of nodes) {
    const key = n.parentId !== null && ids.has(n.parentId) ? n.parentId : null;
    children.set(key, [...(children.get(key) ?? []), n]);
  }
  let white = 0;
  let black = 0;
  for (const list of children.values()) {
    if (list.length < 2) continue;
    if (list[0]!.isWhiteMove) white += list.length - 1;
    else black += list.length - 1;
  }
  return black < white ? 'black' : 'white';
}

// The side a game is asked from; null when the collection is no repertoire.
export function gameSide(
  c: { isRepertoireWhite?: boolean; isRepertoireBlack?: boolean },
  nodes: readonly QNode[],
): Side | null {
  if (c.isRepertoireWhite && c.isRepertoireBlack) return sideOfTree(nodes);
  if (c.isRepertoireWhite) return 'white';
  if (c.isRepertoireBlack) return 'black';
  return null;
}

// A castling move given as the king taking its rook is written as the king's two-square move.
export function kingMoveUci(uci: string, san: string): string {
  const castles = san.replace(/[+#!?]/g, '');
  if (castles !== 'O-O' && castles !== 'O-O-O') return uci;
  const from = uci.slice(0, 2);
  const file = castles === 'O-O' ? 'g' : 'c';
  return `${from}${file}${from[1]}`;
}

export interface GameNodes {
  gameId: string;
  // The game's starting position, six fields.
  startFen: string;
  nodes: readonly QNode[];
}

// A node keeps four FEN fields; the board wants six: no halfmove count and the next move's number.
const afterNode = (n: QNode) =>
  `${n.fen.trim().split(/\s+/).slice(0, 4).join(' ')} 0 ${n.isWhiteMove ? n.moveNumber : n.moveNumber + 1}`;

// The position before a node: after its parent, or the game's start for a first move.
export function positionBefore(g: GameNodes, node: QNode, byId: Map<string, QNode>): string {
  const parent = node.parentId !== null ? byId.get(node.parentId) : undefined;
  return parent ? afterNode(parent) : g.startFen;
}

// The main-line moves of the user's side within the range.
export function askablePlies(g: GameNodes, side: Side, range: Range): QNode[] {
  return solutionLine(g.nodes).filter((n) => {
    const ply = plyOf(n);
    return n.isWhiteMove === (side === 'white') && ply >= range.from && ply <= range.to;
  });
}

// A question about `node` of the game: its own moves from that position, the main one first.
export function questionAt(g: GameNodes, node: QNode, side: Side): Question {
  const byId = new Map(g.nodes.map((n) => [n.id, n]));
  const parentKey = (n: QNode) => (n.parentId !== null && byId.has(n.parentId) ? n.parentId : null);
  const siblings = g.nodes
    .filter((n) => parentKey(n) === parentKey(node))
    .sort((a, b) => a.orderIndex - b.orderIndex);
  const accepted = [node.moveSan, ...siblings.map((n) => n.moveSan)];
  return {
    gameId: g.gameId,
    fen: positionBefore(g, node, byId),
    side,
    acceptedSan: [...new Set(accepted)],
    mainSan: node.moveSan,
    mainUci: kingMoveUci(node.moveUci, node.moveSan),
  };
}

// Every move the repertoire's games hold after the question's position (transpositions included),
// added to the question's own.
export function widenAccepted(
  q: Question,
  games: readonly GameNodes[],
  samePosition: (a: string, b: string) => boolean,
): Question {
  const more: string[] = [];
  for (const g of games) {
    const byId = new Map(g.nodes.map((n) => [n.id, n]));
    for (const n of g.nodes) if (samePosition(positionBefore(g, n, byId), q.fen)) more.push(n.moveSan);
  }
  return { ...q, acceptedSan: [...new Set([...q.acceptedSan, ...more])] };
}

export const PICK_TRIES = 12;

// Up to twelve tries: a game at random, one of its askable plies at random. A game that cannot be
// read, or has nothing in range, is a failed try.
export async function pickQuestion(
  gameIds: readonly string[],
  load: (gameId: string) => Promise<GameNodes | null>,
  sideOf: (g: GameNodes) => Side | null,
  range: Range,
  random: () => number = Math.random,
): Promise<Question | null> {
  if (!gameIds.length) return null;
  for (let i = 0; i < PICK_TRIES; i++) {
    const id = gameIds[Math.floor(random() * gameIds.length)]!;
    const g = await load(id).catch(() => null);
    if (!g) continue;
    const side = sideOf(g);
    if (!side) continue;
    const plies = askablePlies(g, side, range);
    if (!plies.length) continue;
    return questionAt(g, plies[Math.floor(random() * plies.length)]!, side);
  }
  return null;
}

// --- answers and counters -------------------------------------------------------------------------

export interface Score {
  correct: number;
  wrong: number;
  total: number;
}
export const NO_SCORE: Score = { correct: 0, wrong: 0, total: 0 };

export type AnswerState = 'none' | 'correct' | 'wrong';

export interface Asked {
  question: Question;
  state: AnswerState;
  revealed: boolean;
  // The line result goes with the first move made on the question only.
  reported: boolean;
}

export const ask = (question: Question): Asked => ({
  question,
  state: 'none',
  revealed: false,
  reported: false,
});

// A move on the question: accepted or not, the counters (a wrong question counts once) and the line
// result to send for the first move.
export function answerQuestion(
  asked: Asked,
  score: Score,
  san: string,
  equivalent: (played: string, expected: string) => boolean,
): {
  asked: Asked;
  score: Score;
  accepted: boolean;
  report: { success: boolean; correctMoves: number; wrongMoves: number } | null;
} {
  const accepted = asked.question.acceptedSan.some((s) => equivalent(san, s));
  const report = asked.reported
    ? null
    : { success: accepted && !asked.revealed, correctMoves: accepted ? 1 : 0, wrongMoves: accepted ? 0 : 1 };
  if (accepted)
    return {
      asked: { ...asked, state: 'correct', reported: true },
      score: { ...score, correct: score.correct + 1, total: score.total + 1 },
      accepted,
      report,
    };
  const counted = asked.state === 'wrong';
  return {
    asked: { ...asked, state: 'wrong', reported: true },
    score: counted ? score : { ...score, wrong: score.wrong + 1, total: score.total + 1 },
    accepted,
    report,
  };
}

export const accuracy = (s: Score) => (s.total > 0 ? Math.round((100 * s.correct) / s.total) : 0);
