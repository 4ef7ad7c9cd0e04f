// File names of PGN downloads: a game is "White - Black", a collection its short name or name.
import { downloadName } from '../../core/chess';

export const gameFileName = (game: { id: string; white?: string | null; black?: string | null }) =>
  downloadName(`${game.white ?? ''} - ${game.black ?? ''}`, `game-${game.id}`);

export const collectionFileName = (c: { id: string; name: string; shortName?: string | null }) =>
  downloadName(c.shortName?.trim() || c.name, `collection-${c.id}`);
