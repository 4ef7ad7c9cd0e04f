// A followed player's card: latest results, the current or last tournament, how long ago a game was.

export interface RecentGame {
  id?: string;
  white?: string;
  black?: string;
  result?: string;
  gameDate?: string | null;
  event?: string;
  asWhite?: boolean;
  outcome?: 'win' | 'draw' | 'loss' | null;
}

export interface EventRound {
  round?: number | string;
  opponent?: string | null;
  opponentElo?: number | null;
  result?: string | null;
}

/** One line of a tournament's standings; `me` marks the card's player. */
export interface StandingLine {
  rank?: number | null;
  name?: string;
  fideId?: number | null;
  points?: number | null;
  played?: number | null;
  rating?: number | null;
  performance?: number | null;
  me?: boolean;
}

export interface PlayerEvent {
  tournament?: string;
  url?: string;
  /** Who gave the standings: a provider that reports them (`lichess`), or `counted` from the games. */
  standingsSource?: string | null;
  standings?: StandingLine[];
  ongoing?: boolean;
  points?: number | string | null;
  rank?: number | null;
  players?: number | null;
  performance?: number | null;
  totalRounds?: number | null;
  rounds?: EventRound[];
}

const OUTCOME_SCORE = { win: '1', draw: '½', loss: '0' } as const;

/** "Recent results": up to six outcomes, oldest first, shown only from two on. */
export function recentResults(games: RecentGame[]): string[] {
  const scored = games.filter((g) => g.outcome && g.outcome in OUTCOME_SCORE).slice(0, 6);
  if (scored.length < 2) return [];
  return scored.reverse().map((g) => OUTCOME_SCORE[g.outcome as keyof typeof OUTCOME_SCORE]);
}

export type RoundMark = 'win' | 'loss' | 'draw' | 'pending';

/** A round's result: `1` or `+` won, `0` or `-` lost, empty not yet played, anything else a draw. */
export function roundMark(result: string | null | undefined): RoundMark {
  const r = (result ?? '').trim();
  if (r === '') return 'pending';
  if (r === '1' || r === '+') return 'win';
  if (r === '0' || r === '-') return 'loss';
  return 'draw';
}

export interface EventSummary {
  played: number;
  /** The pending round's number (and the total) for "Round n / total · next game, no broadcast". */
  pendingRound: { n: number; total: number | null } | null;
}

export function eventSummary(event: PlayerEvent): EventSummary {
  const rounds = event.rounds ?? [];
  const played = rounds.filter((r) => roundMark(r.result) !== 'pending').length;
  const last = rounds[rounds.length - 1];
  let pendingRound: EventSummary['pendingRound'] = null;
  if (event.ongoing && last && last.opponent && roundMark(last.result) === 'pending') {
    const n = Number(last.round);
    pendingRound = { n: Number.isFinite(n) && n > 0 ? n : rounds.length, total: event.totalRounds ?? null };
  }
  return { played, pendingRound };
}

/** A game date read from `YYYY.MM.DD` (also with `-` or `/`), as local midnight; null when unreadable. */
export function readGameDate(text: string | null | undefined): Date | null {
  const m = /^(\d{4})[./-](\d{1,2})[./-](\d{1,2})$/.exec((text ?? '').trim());
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = new Date(y, mo - 1, d);
  return date.getFullYear() === y && date.getMonth() === mo - 1 && date.getDate() === d ? date : null;
}

/** The standings shown on a card: the first `top` lines, then the player's own line when it comes
 * later (`gap` says lines were left out before it). */
export function standingsShown(
  lines: StandingLine[] | undefined,
  top = 5,
): { lines: StandingLine[]; gap: boolean } {
  const all = lines ?? [];
  const shown = all.slice(0, top);
  const mine = all.findIndex((l) => l.me);
  if (mine < top) return { lines: shown, gap: false };
  return { lines: [...shown, ...all.slice(mine, mine + 1)], gap: mine > top };
}

/** Points as a chess table writes them: 1½, ½, 2. */
export function pointsText(points: number | string | null | undefined): string {
  const n = typeof points === 'string' ? Number(points) : points;
  if (n == null || !Number.isFinite(n)) return '';
  const whole = Math.floor(n);
  const half = n - whole >= 0.25 && n - whole < 0.75;
  const rounded = n - whole >= 0.75 ? whole + 1 : whole;
  if (!half) return String(rounded);
  return whole === 0 ? '½' : `${whole}½`;
}

export type Ago = { unit: 'today' } | { unit: 'day' | 'week' | 'month' | 'year'; count: number };

/** How long ago a day was: today, days under 14, weeks under 60 days, months (30.44 days) under 730
 * days, else years (365.25 days). */
export function daysAgo(date: Date, now: Date): Ago {
  const startOfDay = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const days = Math.max(0, Math.round((startOfDay(now) - startOfDay(date)) / 86_400_000));
  if (days === 0) return { unit: 'today' };
  if (days < 14) return { unit: 'day', count: days };
  if (days < 60) return { unit: 'week', count: Math.floor(days / 7) };
  if (days < 730) return { unit: 'month', count: Math.floor(days / 30.44) };
  return { unit: 'year', count: Math.floor(days / 365.25) };
}
