// Who may change a game, and the positions the page shows.
import { START_FEN, type GameRecord, type NodeRecord } from '../../core/chess';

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
  if (!fen) return START_FEN;
  const fields = fen.split(/\s+/);
  const defaults = ['w', '-', '-', '0', '1'];
  while (fields.length < 6) fields.push(defaults[fields.length - 1]!);
  if (!/^\d+$/.test(fields[4]!)) fields[4] = '0';
  if (!/^[1-9]\d*$/.test(fields[5]!)) fields[5] = '1';
  return fields.slice(0, 6).join(' ');
}

/** A node's four-field position completed with halfmove 0 and the number of the next move. */
export function nodePosition(node: NodeRecord): string {
  const four = node.fen.trim().split(/\s+/).slice(0, 4).join(' ');
  return `${four} 0 ${node.isWhiteMove ? node.moveNumber : node.moveNumber + 1}`;
}

export const positionOf = (game: GameRecord | undefined, node: NodeRecord | undefined) =>
  node ? nodePosition(node) : startPosition(game);

/** `12.` or `12…`, a space and the SAN. */
export const moveLabel = (node: NodeRecord, san = node.moveSan) =>
  `${node.moveNumber}${node.isWhiteMove ? '.' : '…'} ${san}`;
