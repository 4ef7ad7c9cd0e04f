// The import dialogs belong to no single screen (a file opened from the system, a paste, a
// collection's tools): screens ask for them here and one host component draws them.
import { useSyncExternalStore } from 'react';
import { collectionsApi, type ImportHistoryRow } from '../../core/api/collections';
import { queryClient } from '../../core/queryClient';
import { collectionKeys } from '../collections/queries';

export interface PendingUpload {
  collectionId: string;
  file: Blob;
  fileName: string;
  checkRepertoire?: boolean;
  keepPartial?: boolean;
}

export type ImportDialog =
  | {
      kind: 'progress';
      importLogId: string;
      collectionId: string;
      fileName: string;
      // The file uploaded from this window, which can be sent again with another choice.
      upload?: PendingUpload;
      // A file the system opened with the app: imported at once with the remembered choices, which the
      // dialog shows so they can be changed for the next one.
      openedFile?: boolean;
    }
  | {
      kind: 'duplicate';
      upload: PendingUpload;
      previous: ImportHistoryRow | null;
      running: boolean;
      error?: string;
    }
  | { kind: 'history'; collectionId: string };

let current: ImportDialog | null = null;
const listeners = new Set<() => void>();
function set(next: ImportDialog | null) {
  current = next;
  for (const l of listeners) l();
}

export const closeImportDialog = () => set(null);
export const showImportProgress = (
  importLogId: string,
  collectionId: string,
  fileName: string,
  from: { upload?: PendingUpload; openedFile?: boolean } = {},
) => set({ kind: 'progress', importLogId, collectionId, fileName, ...from });
export const showImportHistory = (collectionId: string) => set({ kind: 'history', collectionId });

export function useImportDialog(): ImportDialog | null {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => current,
    () => current,
  );
}

// Uploads a PGN file: the progress dialog follows, or the duplicate-file dialog on 409. Failures
// are thrown to the caller, whose dialog shows them.
export async function uploadPgn(upload: PendingUpload, force = false): Promise<void> {
  const answer = await collectionsApi.importPgn(upload.collectionId, upload.file, upload.fileName, {
    force,
    checkRepertoire: upload.checkRepertoire,
    keepPartial: upload.keepPartial,
  });
  if (answer.duplicate) {
    set({ kind: 'duplicate', upload, previous: answer.previous, running: answer.running });
    return;
  }
  void queryClient.invalidateQueries({ queryKey: collectionKeys.imports(upload.collectionId) });
  showImportProgress(answer.importLogId, upload.collectionId, upload.fileName, { upload });
}
