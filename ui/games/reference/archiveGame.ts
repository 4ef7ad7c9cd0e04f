// A game of the shared archive, opened from the explorer: read-only, built from its PGN text (the
// archive has no stored move tree to ask for).
import { positionsApi } from '../../core/api/positions';
import { chessCoreReady, mergePgn, readPgn, type GameRecord, type NodeRecord } from '../../core/chess';

export const isArchiveGame = (id: string) => id.startsWith('orvel:');

const elo = (v?: string) => (v && /^\d+$/.test(v) ? Number(v) : null);
const text = (v?: string) => (v && v !== '?' ? v : null);

export function archiveGameFromPgn(id: string, pgn: string): { game: GameRecord; nodes: NodeRecord[] } {
  const parsed = readPgn(pgn);
  if (!parsed) throw new Error('PGN');
  const start = parsed.headers.FEN ? parsed.startingFen : null;
  let n = 0;
  const merged = mergePgn([], start, pgn, () => `${id}:${++n}`);
  const h = parsed.headers;
  return {
    game: {
      id,
      role: 'reader',
      white: text(h.White),
      black: text(h.Black),
      whiteElo: elo(h.WhiteElo),
      blackElo: elo(h.BlackElo),
      event: text(h.Event),
      site: text(h.Site),
      round: text(h.Round),
      gameDate: text(h.Date),
      result: h.Result ?? '*',
      eco: text(h.ECO),
      timeControl: text(h.TimeControl),
      startingFen: start,
      startingComment: merged.startingComment,
      moveCount: merged.nodes.length,
    },
    nodes: merged.nodes,
  };
}

export async function readArchiveGame(id: string) {
  const pgn = String(await positionsApi.orvelPgn(id.slice('orvel:'.length)));
  await chessCoreReady();
  return archiveGameFromPgn(id, pgn);
}
