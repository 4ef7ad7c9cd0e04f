// Node lists for tests, read from PGN text by the chess core.
import { readPgn, type NodeRecord } from '../../core/chess';

export function nodesFromPgn(pgn: string): NodeRecord[] {
  const game = readPgn(pgn);
  if (!game) throw new Error(`unreadable PGN: ${pgn}`);
  return game.nodes.map((n) => ({
    id: String(n.tempId),
    parentId: n.parentTempId === null ? null : String(n.parentTempId),
    fen: n.fenAfter,
    fenHash: '',
    moveSan: n.san,
    moveUci: n.uci,
    moveNumber: n.moveNumber,
    isWhiteMove: n.isWhiteMove,
    isMainLine: n.isMainLine,
    orderIndex: n.orderIndex,
    nag: n.nag,
    nag2: n.nag2,
    commentBefore: n.commentBefore,
    commentAfter: n.commentAfter,
    cbAnnotations: n.cbAnnotations,
    boardAnnotations: null,
    tags: [],
  }));
}
