// The preparations the user made lately (`prepHistory` in the preferences): what a preparation's form
// holds, how it becomes a history entry and back, and how a new entry joins the list.
import { cleanMerge, type Prefs, type PrepHistoryEntry } from '../core/prefs';

export type PrepColor = 'white' | 'black' | 'both';
export type PrepView = 'summary' | 'board' | 'list' | 'coverage';

// The opponent and the filters a preparation reads with.
export interface PrepForm {
  players: string[];
  color: PrepColor;
  gameTypes: string[];
  sinceYears: number | null;
  view: PrepView;
}

export const HISTORY_LIMIT = 10;
// The speeds the preparation filters by, as the server names them.
export const PREP_GAME_TYPES = [
  'classical',
  'rapid',
  'blitz',
  'bullet',
  'correspondence',
  'unknown',
] as const;
const knownType = (g: string) => (PREP_GAME_TYPES as readonly string[]).includes(g);
export const MAX_SINCE_YEARS = 100;

const fold = (name: string) =>
  name
    .normalize('NFD')
    .replace(/\p{M}/gu, '')
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, ' ')
    .trim();

// Two preparations are the same when they name the same players (without case or accents) for the
// same colour; the newer one replaces the older.
function sameKey(a: { player: string; players?: string[]; color: string }, b: typeof a): boolean {
  const names = (e: typeof a) => [...new Set((e.players ?? [e.player]).map(fold))].sort().join('|');
  return a.color === b.color && names(a) === names(b);
}

// The names as typed: trimmed, without blanks or repeats (compared without case or accents).
export function cleanNames(names: readonly string[]): string[] {
  const out: string[] = [];
  for (const raw of names) {
    const name = raw.trim();
    if (name && !out.some((n) => fold(n) === fold(name))) out.push(name);
  }
  return out;
}

export function historyEntry(form: PrepForm, now: number): PrepHistoryEntry | null {
  const players = cleanNames(form.players);
  if (!players.length) return null;
  return {
    player: players[0]!,
    ...(players.length > 1 ? { players } : {}),
    color: form.color,
    gameTypes: form.gameTypes.filter(knownType),
    sinceYears: form.sinceYears,
    // The coverage is reached from the summary: that is what the entry reopens.
    view: form.view === 'coverage' ? 'summary' : form.view,
    savedAt: now,
  };
}

// The list with `entry` first, the same preparation made earlier dropped, cleaned as every copy of the
// preferences is (at most ten entries).
export function rememberPreparation(prefs: Prefs, entry: PrepHistoryEntry): PrepHistoryEntry[] {
  const rest = prefs.prepHistory.filter((e) => !sameKey(e, entry));
  return cleanMerge(prefs, { prepHistory: [entry, ...rest].slice(0, HISTORY_LIMIT) }).prepHistory;
}

export function formOf(entry: PrepHistoryEntry): PrepForm {
  return {
    players: cleanNames(entry.players?.length ? entry.players : [entry.player]),
    color: entry.color,
    gameTypes: entry.gameTypes.filter(knownType),
    sinceYears:
      entry.sinceYears !== null && entry.sinceYears >= 0 && entry.sinceYears <= MAX_SINCE_YEARS
        ? Math.floor(entry.sinceYears)
        : null,
    view: entry.view,
  };
}

// The first year asked for: `sinceYears` before this one (0 is this year alone).
export function sinceYearOf(sinceYears: number | null, now: Date): number | undefined {
  return sinceYears === null ? undefined : now.getFullYear() - sinceYears;
}

// What the server's filters take from the form.
export function prepFilters(form: PrepForm, now: Date) {
  return {
    player: cleanNames(form.players),
    gameTypes: form.gameTypes.length ? form.gameTypes : undefined,
    sinceYear: sinceYearOf(form.sinceYears, now),
  };
}
