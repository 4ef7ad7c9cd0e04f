// Node lists for tests, read from PGN text by the chess core.
import { readPgn, type NodeRecord } from '../core/chess';

export function nodesFromPgn(pgn: string): NodeRecord[] {
  const game = readPgn(pgn);
  if (!game) throw new Error(`unreadable PGN: ${pgn}`);
  return game.nodes.map(({ tempId, parentTempId, fenAfter, san, uci, ...move }) => ({
    ...move,
    id: String(tempId),
    parentId: parentTempId === null ? null : String(parentTempId),
    fen: fenAfter,
    fenHash: '',
    moveSan: san,
    moveUci: uci,
    boardAnnotations: null,
    tags: [],
  }));
}
