// The game the result dialog offers next: another game of the same collection, not excluded, games
// never trained first (in the list's order), then the one due soonest.
export interface ListedGame {
  id: string;
}
export interface RecordSummary {
  dueDate?: string | null;
  excluded?: boolean;
}

export function nextGame(
  games: readonly ListedGame[],
  records: Readonly<Record<string, RecordSummary | undefined>>,
  currentId: string,
): string | null {
  const due = (id: string) => {
    const at = Date.parse(records[id]?.dueDate ?? '');
    return Number.isNaN(at) ? Infinity : at;
  };
  const candidates = games.filter((g) => String(g.id) !== currentId && !records[g.id]?.excluded);
  const untrained = candidates.find((g) => !records[g.id]);
  if (untrained) return String(untrained.id);
  const [first] = [...candidates].sort((a, b) => due(a.id) - due(b.id));
  return first ? String(first.id) : null;
}
