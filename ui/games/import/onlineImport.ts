// The "From Lichess…" and "From chess.com…" form: what it sends, and what it refuses before sending.
import {
  CHESSCOM_SPEEDS,
  LICHESS_SPEEDS,
  type OnlineImportRequest,
  type OnlineProvider,
} from '../../core/api/imports';

export const speedsOf = (provider: OnlineProvider): readonly string[] =>
  provider === 'lichess' ? LICHESS_SPEEDS : CHESSCOM_SPEEDS;

export interface OnlineImportForm {
  username: string;
  // An existing collection's id, or '' for a new one named `newName`.
  collectionId: string;
  newName: string;
  speeds: string[];
  since: string; // YYYY-MM-DD or ''
  until: string;
  max: string; // digits or ''
}

const USERNAME = /^[A-Za-z0-9_-]{1,50}$/;
const DAY = /^\d{4}-\d{2}-\d{2}$/;

// The request, or the catalogue path of the first problem. Speeds the provider does not offer are
// dropped (a form switched between providers keeps its ticks).
export function onlineImportRequest(
  provider: OnlineProvider,
  form: OnlineImportForm,
): { request: OnlineImportRequest } | { problem: string } {
  const username = form.username.trim();
  if (!USERNAME.test(username)) return { problem: 'online.usernameInvalid' };
  const request: OnlineImportRequest = { username };
  if (form.collectionId) request.collectionId = form.collectionId;
  else if (form.newName.trim()) request.newCollection = form.newName.trim();
  else return { problem: 'online.nameMissing' };
  const offered = speedsOf(provider);
  const speeds = form.speeds.filter((s) => offered.includes(s));
  if (!speeds.length) return { problem: 'online.speedsMissing' };
  if (speeds.length < offered.length) request.speeds = speeds;
  for (const [key, value] of [
    ['since', form.since],
    ['until', form.until],
  ] as const) {
    if (!value) continue;
    if (!DAY.test(value)) return { problem: 'online.dateInvalid' };
    request[key] = value;
  }
  if (request.since && request.until && request.since > request.until)
    return { problem: 'online.datesReversed' };
  if (form.max.trim()) {
    const max = Number(form.max.trim());
    if (!Number.isInteger(max) || max < 1 || max > 100000) return { problem: 'online.maxInvalid' };
    request.max = max;
  }
  return { request };
}

// The account to offer first: the one the user named in their preferences for that site.
export const firstAccount = (
  provider: OnlineProvider,
  prefs: { lichessUsernames: string[]; chesscomUsernames: string[] },
) => (provider === 'lichess' ? prefs.lichessUsernames : prefs.chesscomUsernames)[0] ?? '';
