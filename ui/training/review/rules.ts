// The review against the repertoire as pure rules: the request sent and how its answer is written.
import type { RepertoireReviewAnswer } from '../../core/api/misc';

/** The request: both collections, and the name only when one is typed. */
export function reviewRequest(repertoireId: string, reviewCollectionId: string, name: string) {
  const playerName = name.trim();
  return playerName ? { repertoireId, reviewCollectionId, playerName } : { repertoireId, reviewCollectionId };
}

/** A share of the games as a whole percentage; 0 of no games is 0 %. */
export const percentOf = (n: number, total: number) => (total > 0 ? Math.round((100 * n) / total) : 0);

/** A repertoire's marks before its name in the choice. */
export function repertoirePrefix(c: { isRepertoireWhite?: boolean; isRepertoireBlack?: boolean }): string {
  if (c.isRepertoireWhite && c.isRepertoireBlack) return '♔♚ ';
  if (c.isRepertoireWhite) return '♔ ';
  if (c.isRepertoireBlack) return '♚ ';
  return '';
}

type ReviewGame = RepertoireReviewAnswer['games'][number];

export const gameName = (g: Pick<ReviewGame, 'white' | 'black'>) => `${g.white || '?'} – ${g.black || '?'}`;

export function resultText(result: string | null | undefined): string {
  if (!result) return '*';
  return result === '1/2-1/2' ? '½-½' : result;
}

/** The average of plies in the book, with one decimal in the language's own writing. */
export function oneDecimal(n: number, lang: string): string {
  const locale = Intl.NumberFormat.supportedLocalesOf([lang]).length ? lang : 'ca';
  return new Intl.NumberFormat(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(
    Number.isFinite(n) ? n : 0,
  );
}
