// The sample collection shipped with the application: twenty games of the first world championship
// match (1886), imported through the ordinary upload so it behaves like any file the user brings.
import { collectionsApi } from '../../core/api/collections';
import { uploadPgn } from '../import/importFlow';
import { refreshCollections } from './queries';

export const SAMPLE_FILE_NAME = 'WorldChamp1886.pgn';

// Creates the collection under `name`, starts the import and answers the new collection's id.
export async function importSampleCollection(name: string): Promise<string> {
  // Loaded only when asked for: the games stay out of the start-up bundle.
  const { default: pgn } = await import('../../../data/samples/WorldChamp1886.pgn?raw');
  const id = String((await collectionsApi.create({ name, uses: [] })).id);
  refreshCollections();
  await uploadPgn({
    collectionId: id,
    file: new Blob([pgn], { type: 'application/x-chess-pgn' }),
    fileName: SAMPLE_FILE_NAME,
  });
  return id;
}
