// The records of the ideas family as the server answers them, and how a score is written.

export interface Score {
  cp: number | null;
  mate: number | null;
}

export interface IdeaReply extends Score {
  uci: string;
  san: string;
  games: number;
  white: number;
  draws: number;
  black: number;
  score: number; // White's share of the points
}

export interface IdeaReplies {
  total: number;
  replies: IdeaReply[];
}

export interface IdeaReportRecord {
  fen: string;
  fenAfter: string;
  depth: number;
  lines: (Score & { rank: number; uci: string; san: string; depth: number; pv: string[] })[];
  move: Score & { uci: string; san: string; rank: number | null; lossCp: number | null };
  engineReply: { uci: string; san: string } | null;
  reference: IdeaReplies;
  myGames: IdeaReplies & { games: unknown[] };
}

export interface Idea {
  id: string;
  startFen: string;
  moves: string[];
  fen: string;
  moveUci: string;
  moveSan: string;
  engine: string;
  depth: number;
  status: 'queued' | 'running' | 'done' | 'failed' | 'cancelled';
  progress: number;
  attempts: number;
  report: IdeaReportRecord | null;
  error: string | null;
  createdAt: string;
}

export interface IdeaOptions {
  engines: { id: string; name: string }[];
  depths: { min: number; max: number; default: number };
  quota: { perDay: number; used: number; left: number };
}

// White's point of view, in pawns: "+0.35", "-1.20", "#3", "#-2".
export function scoreText(s: Score): string {
  if (s.mate !== null && s.mate !== undefined) return `#${s.mate}`;
  if (s.cp === null || s.cp === undefined) return '';
  const pawns = s.cp / 100;
  return `${pawns > 0 ? '+' : ''}${pawns.toFixed(2)}`;
}
