// Who may change a game, and the positions the page shows.
import {
  START_FEN,
  completeFen,
  fenFourFields,
  normaliseStartFen,
  type GameRecord,
  type NodeRecord,
} from '../../core/chess';

/** Ids with a prefix are not stored on the primary server; only relayed live games take edits. */
export const isPrefixedId = (id: string) => /^[a-z]+:/.test(id);

export function mayEditTree(game: GameRecord | undefined): boolean {
  if (!game) return false;
  if (game.snapshot) return false;
  if (game.id.startsWith('live:')) return true;
  if (isPrefixedId(game.id)) return false;
  return game.role === 'editor' || game.role === 'admin';
}

/** Header edits, versions, sharing, deleting: stored games only. */
export const mayEditGame = (game: GameRecord | undefined) =>
  !!game && !isPrefixedId(game.id) && !game.snapshot && (game.role === 'editor' || game.role === 'admin');

/** The starting position: the game's starting FEN normalised, else the standard start. */
export function startPosition(game: GameRecord | undefined): string {
  const fen = game?.startingFen?.trim();
  return fen ? normaliseStartFen(completeFen(fen)) : START_FEN;
}

/** A node's four-field position completed with halfmove 0 and the number of the next move. */
export function nodePosition(node: NodeRecord): string {
  return `${fenFourFields(node.fen)} 0 ${node.isWhiteMove ? node.moveNumber : node.moveNumber + 1}`;
}

export const positionOf = (game: GameRecord | undefined, node: NodeRecord | undefined) =>
  node ? nodePosition(node) : startPosition(game);

/** `12.` or `12…`, a space and the SAN. */
export const moveLabel = (node: NodeRecord, san = node.moveSan) =>
  `${node.moveNumber}${node.isWhiteMove ? '.' : '…'} ${san}`;
