// Games looked at without leaving the board: at most six, the oldest dropped for a seventh, each
// opened at the board's position and shown on a tab with the players' initials.
import { samePosition, type GameRecord, type NodeRecord } from '../../core/chess';

export const MAX_OPENED = 6;

export interface OpenedGame {
  id: string;
  game: GameRecord;
  nodes: NodeRecord[];
  currentId: string | null;
}

/** A game already open is only shown again; a seventh pushes the oldest out. */
export function withOpened(list: readonly OpenedGame[], opened: OpenedGame): OpenedGame[] {
  if (list.some((g) => g.id === opened.id)) return [...list];
  return [...list, opened].slice(-MAX_OPENED);
}

/** The part of a name before a comma, else its last word; its first letter in upper case, or `?`. */
export function surnameInitial(name: string | null | undefined): string {
  const text = (name ?? '').trim();
  const surname = text.includes(',')
    ? text.slice(0, text.indexOf(',')).trim()
    : (text.split(/\s+/).pop() ?? '');
  const first = [...surname][0];
  return first ? first.toLocaleUpperCase() : '?';
}

export const tabInitials = (game: Pick<GameRecord, 'white' | 'black'>) =>
  `${surnameInitial(game.white)}-${surnameInitial(game.black)}`;
export const tabTitle = (game: Pick<GameRecord, 'white' | 'black'>) =>
  `${game.white ?? ''} – ${game.black ?? ''}`;

/**
 * Where an opened game starts: the node at the board's position (placement, side and castling equal),
 * on the main line first, else the one played earliest; null (its start) when none.
 */
export function nodeAtPosition(nodes: readonly NodeRecord[], fen: string): string | null {
  const hits = nodes.filter((n) => samePosition(n.fen, fen));
  const main = hits.find((n) => n.isMainLine);
  if (main) return main.id;
  const ply = (n: NodeRecord) => n.moveNumber * 2 + (n.isWhiteMove ? 0 : 1);
  return [...hits].sort((a, b) => ply(a) - ply(b))[0]?.id ?? null;
}
