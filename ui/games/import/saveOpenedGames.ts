// Saving games that were opened without importing (a PGN viewed from a file) into a collection:
// one game goes through import-one, several as a file through the import endpoint, whose log is
// then followed until the import ends.
import { collectionsApi, importLogApi, type ImportLog } from '../../core/api/collections';

export const OPENED_FILE_NAME = 'obert.pgn';
const POLL_MS = 1000;
const POLL_LIMIT_MS = 10 * 60 * 1000;

export type SaveOpenedResult =
  | { kind: 'one'; gameId: string; duplicate: boolean }
  | { kind: 'file'; log: ImportLog | null }
  | { kind: 'alreadyImported'; running: boolean };

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

// `force` is the user's "Save anyway" after a file that came in before.
export async function saveOpenedGames(
  targetId: string,
  pgnGames: string[],
  force = false,
): Promise<SaveOpenedResult> {
  if (pgnGames.length === 1) {
    const answer = await collectionsApi.importOne(targetId, pgnGames[0]!);
    return { kind: 'one', gameId: String(answer.gameId), duplicate: !!answer.duplicate };
  }
  const file = new Blob([pgnGames.join('\n\n')], { type: 'application/x-chess-pgn' });
  const start = await collectionsApi.importPgn(targetId, file, OPENED_FILE_NAME, { force });
  if (start.duplicate) return { kind: 'alreadyImported', running: start.running };
  const until = Date.now() + POLL_LIMIT_MS;
  let log: ImportLog | null = null;
  while (Date.now() < until) {
    log = await importLogApi.get(start.importLogId);
    if (log.status !== 'running') return { kind: 'file', log };
    await wait(POLL_MS);
  }
  return { kind: 'file', log };
}
