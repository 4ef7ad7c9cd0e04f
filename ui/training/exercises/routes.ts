// Where the drills live and the links out of them that lead back.

export const DRILL_CATEGORIES = ['endgames', 'tactics', 'calculation', 'strategy'] as const;
export type DrillCategory = (typeof DRILL_CATEGORIES)[number];

// Tactics, calculation and strategy have routes of their own; every other category drills on the
// endgames route.
export function drillCategory(category: string | null | undefined): DrillCategory {
  return category === 'tactics' || category === 'calculation' || category === 'strategy'
    ? category
    : 'endgames';
}

export const drillRoute = (category: string | null | undefined, collectionId: string) =>
  `/training/${drillCategory(category)}/${collectionId}`;

// Themed collections accept another move that mates as well as the book's.
export const acceptsOtherMates = (category: DrillCategory) =>
  category === 'tactics' || category === 'calculation';

// The collection page's "Test" opens its category's drill in test mode.
export const testRoute = (category: string | null | undefined, collectionId: string) =>
  `${drillRoute(category, collectionId)}?test=1`;

// One exercise from the collection's list.
export const singleRoute = (category: string | null | undefined, collectionId: string, gameId: string) =>
  `${drillRoute(category, collectionId)}?game=${encodeURIComponent(gameId)}`;

// The drill's own address, carried by the links out of it so that the target leads back.
export const editLink = (gameId: string, returnTo: string) =>
  `/games/${encodeURIComponent(gameId)}?return=${encodeURIComponent(returnTo)}`;

export function analyseLink(
  fen: string,
  orientation: 'white' | 'black',
  white: string | null | undefined,
  returnTo: string,
) {
  const q = new URLSearchParams({ fen, orientation });
  if (white?.trim()) q.set('title', white.trim());
  q.set('return', returnTo);
  return `/tables?${q.toString()}`;
}
