// "Save as a collection": the opponent's games as they are read (from the archive, the cloud or this
// server) written into a new collection of the user's, one PGN at a time.
import { collectionsApi } from '../core/api/collections';
import { gamesApi } from '../core/api/games';
import { positionsApi } from '../core/api/positions';
import { openableGameId } from '../games/reference/explorerRules';

export const SAVE_LIMIT = 200;
const ARCHIVE = 'orvel:';

function pgnOf(gameId: string): Promise<string> {
  return gameId.startsWith(ARCHIVE)
    ? positionsApi.orvelPgn(gameId.slice(ARCHIVE.length))
    : gamesApi.getPgnText(openableGameId(gameId));
}

// The collection is made first, so that a failure halfway leaves the games saved so far where the user
// can see them; the answer says how many came in.
export async function saveAsCollection(
  name: string,
  gameIds: readonly string[],
  onProgress: (done: number) => void,
): Promise<{ collectionId: string; saved: number }> {
  const collection = await collectionsApi.create({ name });
  let saved = 0;
  for (const id of gameIds.slice(0, SAVE_LIMIT)) {
    await collectionsApi.importOne(collection.id, await pgnOf(id));
    onProgress(++saved);
  }
  return { collectionId: String(collection.id), saved };
}
