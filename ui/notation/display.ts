// The user's notation: SAN as it is, or with its piece letters turned into the chess signs of the
// chosen figurine set. Every screen that shows moves (move list, variant picker, engine lines) goes
// through here, so a set looks the same wherever moves appear.
import { FIGURINE_SETS, type Prefs } from '../core/prefs';
import { splitSan } from './format';

export interface NotationPrefs {
  notation: 'san' | 'figurine';
  figurineSet: string;
}

/** What the move list takes from the preferences: the notation and how moves, comments and clocks
 * are drawn. */
export const moveListDisplay = (prefs: Prefs) => ({
  notation: prefs.notation,
  figurineSet: prefs.figurineSet,
  commentTextSize: prefs.commentTextSize,
  moveColors: prefs.moveColors,
  clockDisplay: prefs.clockDisplay,
  clockSideLetter: prefs.clockSideLetter,
  showEvals: prefs.showEvals,
});

type Piece = 'K' | 'Q' | 'R' | 'B' | 'N';
// Solid signs for the plain sets, outline signs for the `-outline` sets.
const SOLID: Record<Piece, string> = { K: '♚', Q: '♛', R: '♜', B: '♝', N: '♞' };
const OUTLINE: Record<Piece, string> = { K: '♔', Q: '♕', R: '♖', B: '♗', N: '♘' };

/** A known set, `serif` for anything else. */
export function figurineSet(set: string): (typeof FIGURINE_SETS)[number] {
  return (FIGURINE_SETS as readonly string[]).includes(set)
    ? (set as (typeof FIGURINE_SETS)[number])
    : 'serif';
}

export function figurineSign(piece: Piece, set: string): string {
  return (figurineSet(set).endsWith('-outline') ? OUTLINE : SOLID)[piece];
}

/**
 * One SAN in the user's notation: with `figurine` a leading K, Q, R, B or N and the promotion piece
 * become the set's signs; pawn moves, castling and `san` notation stay as they are. Show the result
 * inside an element with `notationClass`, which draws the signs in the set's own typeface.
 */
export function userSan(san: string, prefs: NotationPrefs): string {
  if (prefs.notation !== 'figurine') return san;
  return splitSan(san)
    .map((part) => ('piece' in part ? figurineSign(part.piece, prefs.figurineSet) : part.text))
    .join('');
}

/** The class whose typeface draws the set's signs (the family of the set, outline or not). */
export function notationClass(prefs: NotationPrefs): string {
  if (prefs.notation !== 'figurine') return '';
  return `vk-figurine-${figurineSet(prefs.figurineSet).replace('-outline', '')}`;
}
