// The players page's pure rules: the answers' shapes, scores as text, the Elo curve's drawing, and the
// local collections a merge cannot count.
import type { Collection } from '../core/api/collections';
import { localState, type CloudList } from '../core/sync/states';
import { openableGameId } from '../games/reference/explorerRules';

export interface Score {
  games: number;
  wins: number;
  draws: number;
  losses: number;
  score: number | null;
}

export interface PlayerEntry {
  id: string;
  name: string;
  fideId: number | null;
  federation: string | null;
  title: string | null;
  birthYear: number | null;
  elo: number | null;
  rapidElo: number | null;
  blitzElo: number | null;
  inRatingList: boolean;
}

export interface PlayerRecord extends PlayerEntry {
  spellings: { name: string; games: number }[];
  aliases: { id: string; alias: string }[];
  total: Score;
  firstYear: number | null;
  lastYear: number | null;
}

export interface ListedPlayer extends PlayerEntry {
  games: number;
}

export interface PlayedGame {
  gameId: string;
  color: 'white' | 'black';
  opponent: string;
  opponentId: string | null;
  elo: number | null;
  opponentElo: number | null;
  result: string;
  date: string | null;
  event: string;
  eco: string | null;
}

export interface OpeningRow extends Score {
  eco: string | null;
  opening: string | null;
}

export interface Report {
  player: PlayerEntry;
  total: Score;
  openings: { white: OpeningRow[]; black: OpeningRow[] };
  years: (Score & { year: number })[];
  eloCurve: { month: string; elo: number }[];
  opponents: (Score & { id: string | null; name: string })[];
  bestWins: PlayedGame[];
}

export interface HeadToHead {
  a: PlayerEntry;
  b: PlayerEntry;
  score: Score;
  games: PlayedGame[];
}

export interface MergeAnswer {
  targetId: string;
  sourceId: string;
  aliasId: string;
  rewritten: number;
  skipped: number;
}

// A score as a percentage of the decided games; none without one.
export function scoreText(score: number | null | undefined): string {
  return score === null || score === undefined || !Number.isFinite(score)
    ? '–'
    : `${Math.round(score * 100)}%`;
}

// Wins, draws and losses as "+3 =2 −1".
export function recordText(s: Pick<Score, 'wins' | 'draws' | 'losses'>): string {
  return `+${s.wins} =${s.draws} −${s.losses}`;
}

// The points of the Elo curve in a box of `width` × `height`: months spaced evenly from left to right,
// the lowest Elo at the bottom and the highest at the top (a flat curve in the middle).
export function curvePoints(
  curve: readonly { elo: number }[],
  width: number,
  height: number,
): { x: number; y: number }[] {
  if (!curve.length) return [];
  const elos = curve.map((p) => p.elo);
  const low = Math.min(...elos);
  const high = Math.max(...elos);
  const step = curve.length > 1 ? width / (curve.length - 1) : 0;
  return curve.map((p, i) => ({
    x: curve.length > 1 ? i * step : width / 2,
    y: high === low ? height / 2 : height - ((p.elo - low) / (high - low)) * height,
  }));
}

// The local collections with games that the cloud does not hold: the cloud's player pages cannot count
// their games, so a merge there leaves them as they are. Unknown while the cloud's list is.
export function unsyncedCollections(local: readonly Collection[], cloud: CloudList | null): Collection[] {
  if (!cloud) return [];
  return local.filter((c) => !c.historyYear && (c.gameCount ?? 0) > 0 && localState(c, cloud) === 'offline');
}

// A game opens on the game page: an archive game by its `orvel:` id, a cloud one through the cloud viewer.
export const gamePath = (gameId: string) => `/games/${openableGameId(gameId)}`;
