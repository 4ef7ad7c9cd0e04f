// Following players: the search list for adding one, and the followed entries as the preferences keep
// them (by FIDE id, or by a name when no id is known). Rules only; LivePage and the settings draw.

export interface FollowedPlayer {
  fideId: number;
  name?: string;
}

/** A player of the index as the search lists it. */
export interface IndexPlayer {
  fideId?: number | string | null;
  name?: string | null;
  title?: string | null;
  federation?: string | null;
  elo?: number | null;
}

export interface Pick {
  fideId: number;
  name: string;
  title: string | null;
  federation: string | null;
  elo: number | null;
  followed: boolean;
}

/** The search waits this long after typing, and starts from this many characters. */
export const SEARCH_DELAY_MS = 250;
export const SEARCH_MIN_CHARS = 3;
const MAX_PICKS = 8;
export const MAX_NAME_CHARS = 80;

export const searchable = (text: string): boolean => [...text.trim()].length >= SEARCH_MIN_CHARS;

/** Up to eight players with distinct FIDE ids, in the index's order, those already followed marked. */
export function searchPicks(players: IndexPlayer[], followed: FollowedPlayer[]): Pick[] {
  const following = new Set(followed.map((f) => f.fideId));
  const seen = new Set<number>();
  const out: Pick[] = [];
  for (const p of players) {
    const fideId = Number(p.fideId);
    if (!Number.isInteger(fideId) || fideId <= 0 || seen.has(fideId)) continue;
    seen.add(fideId);
    out.push({
      fideId,
      name: p.name?.trim() || `FIDE ${fideId}`,
      title: p.title || null,
      federation: p.federation || null,
      elo: typeof p.elo === 'number' ? p.elo : null,
      followed: following.has(fideId),
    });
    if (out.length === MAX_PICKS) break;
  }
  return out;
}

/** The followed list with the pick added, unless its id is followed already (then the same list). */
export function followPick(
  followed: FollowedPlayer[],
  pick: { fideId: number; name: string },
): FollowedPlayer[] {
  if (followed.some((f) => f.fideId === pick.fideId)) return followed;
  return [...followed, { fideId: pick.fideId, name: pick.name }];
}

export type NameRefusal = 'empty' | 'tooLong' | 'duplicate';

/** A name followed as text: trimmed, 1 to 80 characters, not already in the list (any case). */
export function addFollowedName(
  names: string[],
  text: string,
): { names: string[] } | { refused: NameRefusal } {
  const name = text.trim();
  if (!name) return { refused: 'empty' };
  if ([...name].length > MAX_NAME_CHARS) return { refused: 'tooLong' };
  if (names.some((n) => n.toLowerCase() === name.toLowerCase())) return { refused: 'duplicate' };
  return { names: [...names, name] };
}

/** Unfollowing a mosaic entry: a `fide:` key removes that id, any other key the text. */
export function unfollowEntry(
  key: string,
  followed: FollowedPlayer[],
  names: string[],
): { followedPlayers: FollowedPlayer[]; directePlayers: string[] } {
  const fide = /^fide:(\d+)$/.exec(key);
  if (fide) {
    const id = Number(fide[1]);
    return { followedPlayers: followed.filter((f) => f.fideId !== id), directePlayers: names };
  }
  return { followedPlayers: followed, directePlayers: names.filter((n) => n !== key) };
}

/** The highlighted row after an arrow key: wraps around; none while the list is empty. */
export function moveHighlight(current: number, count: number, key: 'ArrowDown' | 'ArrowUp'): number {
  if (count === 0) return -1;
  if (current < 0) return key === 'ArrowDown' ? 0 : count - 1;
  return (current + (key === 'ArrowDown' ? 1 : count - 1)) % count;
}
