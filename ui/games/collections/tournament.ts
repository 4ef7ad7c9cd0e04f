// The tournament table of a game's event (GET /games/{id}/tournament) and how its cross table reads.

export interface TournamentResult {
  opponent: number; // index into the players
  color: 'white' | 'black';
  score: number | null; // 1, 0.5, 0; null while unfinished
  gameId: string;
  round: string | null;
}

export interface TournamentPlayer {
  rank: number;
  name: string;
  elo: number | null;
  points: number;
  sonnebornBerger: number;
  played: number;
  wins: number;
  draws: number;
  losses: number;
  results: TournamentResult[];
}

export interface TournamentTable {
  event: string;
  site: string | null;
  collectionId: string;
  games: number;
  players: TournamentPlayer[];
}

// A cross table wider than this reads badly: the table then lists each player's results in order.
export const MAX_CROSS_PLAYERS = 16;

export const scoreMark = (score: number | null): string =>
  score === null ? '*' : score === 1 ? '1' : score === 0 ? '0' : '½';

/** Points as written in tables: 2½, ½, 3. */
export function pointsText(points: number): string {
  const whole = Math.floor(points);
  const half = points - whole >= 0.5;
  return half ? `${whole === 0 ? '' : whole}½` : String(whole);
}

/** One cell per player of the table: the player's results against that one, in the order played. */
export function crossCells(player: TournamentPlayer, count: number): TournamentResult[][] {
  const cells: TournamentResult[][] = Array.from({ length: count }, () => []);
  for (const r of player.results) cells[r.opponent]?.push(r);
  return cells;
}
