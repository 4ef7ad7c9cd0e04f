// The game's header fields as the header dialog and the info panel edit them.
import type { GameRecord } from '../../../core/chess';
import { readGameDate, showGameDate } from '../gameDate';

export const RESULTS = ['1-0', '0-1', '1/2-1/2', '*'] as const;
export const SPEEDS = ['classical', 'rapid', 'blitz', 'bullet', 'correspondence'] as const;

export const TEXT_FIELDS = [
  'white',
  'black',
  'event',
  'site',
  'round',
  'annotator',
  'opening',
  'variation',
  'timeControl',
] as const;

export interface HeaderForm {
  white: string;
  black: string;
  whiteElo: string;
  blackElo: string;
  result: string;
  gameDate: string;
  event: string;
  site: string;
  round: string;
  annotator: string;
  eco: string;
  opening: string;
  variation: string;
  timeControl: string;
  gameType: string;
}

const text = (v: unknown) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));

export function headerForm(game: GameRecord): HeaderForm {
  return {
    white: text(game.white),
    black: text(game.black),
    whiteElo: text(game.whiteElo),
    blackElo: text(game.blackElo),
    result: text(game.result),
    gameDate: showGameDate(game.gameDate),
    event: text(game.event),
    site: text(game.site),
    round: text(game.round),
    annotator: text(game.annotator),
    eco: text(game.eco),
    opening: text(game.opening),
    variation: text(game.variation),
    timeControl: text(game.timeControl),
    gameType: text(game.gameType),
  };
}

export const readElo = (value: string): number | null | undefined => {
  const v = value.trim();
  if (!v) return null;
  if (!/^\d{1,4}$/.test(v) || +v > 4000) return undefined;
  return Number(v);
};

/**
 * Every header field for the server: texts trimmed, empty as null, Elo as integers. No speed chosen
 * stays no speed: a game must not turn `classical` because the field was left empty.
 */
export function headerFields(
  form: HeaderForm,
): { fields: Record<string, string | number | null> } | { error: 'date' | 'elo' } {
  const date = readGameDate(form.gameDate);
  if (date === null) return { error: 'date' };
  const whiteElo = readElo(form.whiteElo);
  const blackElo = readElo(form.blackElo);
  if (whiteElo === undefined || blackElo === undefined) return { error: 'elo' };
  const fields: Record<string, string | number | null> = {};
  for (const key of TEXT_FIELDS) fields[key] = form[key].trim() || null;
  fields.whiteElo = whiteElo;
  fields.blackElo = blackElo;
  fields.result = form.result || null;
  fields.gameDate = date || null;
  fields.eco = form.eco.trim().toUpperCase().slice(0, 3) || null;
  fields.gameType = form.gameType || null;
  return { fields };
}

/** The source file without the `import_<digits>_` the importer puts in front. */
export const sourceFileName = (name: string | null | undefined) => (name ?? '').replace(/^import_\d+_/, '');
