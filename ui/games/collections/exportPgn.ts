// PGN exports of collections and of chosen games, saved through the one save function.
import { collectionsApi, type Collection, type GameSummary } from '../../core/api/collections';
import { ApiError } from '../../core/apiError';
import { chessCoreReady } from '../../core/chess';
import { notify } from '../../core/notices';
import { savePgnText } from '../files/saveDownload';
import { collectionFileName, gameFileName } from '../import/exportNames';

function reportFailure(e: unknown) {
  notify.error(e instanceof ApiError ? `${e.message} (${e.status})` : String(e));
}

export async function exportCollection(c: Collection): Promise<void> {
  try {
    // The file name comes from the chess core, which the collection screens do not load otherwise.
    const [text] = await Promise.all([collectionsApi.downloadPgn(c.id), chessCoreReady()]);
    await savePgnText(text, collectionFileName(c));
  } catch (e) {
    reportFailure(e);
  }
}

// One game is named after its players, several after the collection.
export async function exportGames(
  c: Collection,
  games: GameSummary[],
  clocks?: { white: string; black: string },
): Promise<void> {
  try {
    const [text] = await Promise.all([
      collectionsApi.downloadPgn(
        c.id,
        games.map((g) => g.id),
        clocks?.white,
        clocks?.black,
      ),
      chessCoreReady(),
    ]);
    await savePgnText(text, games.length === 1 ? gameFileName(games[0]!) : collectionFileName(c));
  } catch (e) {
    reportFailure(e);
  }
}
