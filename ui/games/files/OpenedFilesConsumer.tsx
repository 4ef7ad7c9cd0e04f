// Mounted once in the shell inside the desktop window: imports the files the system opened with
// Vesklar through the local server (checked against the repertoire when that import choice is on),
// shows their progress and lands on their collection.
import { useEffect, useSyncExternalStore } from 'react';
import { useNavigate } from 'react-router-dom';
import { openFile } from '../../core/api/misc';
import { isLocalBackendReady } from '../../core/bases';
import { t } from '../../core/i18n';
import { notify } from '../../core/notices';
import { getSession, subscribeSession } from '../../core/session';
import { hasHost, invoke, listenWhileMounted } from '../../core/host';
import { refreshCollections } from '../collections/queries';
import { checkRepertoireChosen } from '../import/checkRepertoire';
import { showImportProgress } from '../import/importFlow';
import { OpenedFilesDrain } from './openedFiles';

let navigateTo: (path: string) => void = () => {};

// One queue per window, so one drain.
const drain = new OpenedFilesDrain({
  take: async () => (await invoke<string[] | null>('take_opened_files')) ?? [],
  open: (path) => openFile(path, checkRepertoireChosen()),
  // Not while the welcome page holds the window: the collection would not be shown.
  canImport: () => {
    const { user } = getSession();
    return !!user && !user.onboardingPending && isLocalBackendReady();
  },
  opened: (answer) => {
    const id = String(answer.collectionId);
    refreshCollections(id);
    navigateTo(`/collections/${id}`);
    if (answer.importLogId) showImportProgress(String(answer.importLogId), id, '', { openedFile: true });
    if (answer.status === 'already')
      notify.info(t('openFile.already', { name: answer.collectionName ?? '' }));
  },
  failed: (_path, message) => notify.error(t('openFile.error', { error: message })),
});

export function OpenedFilesConsumer() {
  const navigate = useNavigate();
  useEffect(() => {
    navigateTo = (path) => navigate(path);
  }, [navigate]);
  const user = useSyncExternalStore(subscribeSession, () => getSession().user);

  // Drained at mount, at every files-opened, and when a user signs in or the local server comes back.
  useEffect(() => {
    if (!hasHost()) return;
    const run = () => void drain.drain();
    run();
    const stop = listenWhileMounted('files-opened', run);
    window.addEventListener('storage', run);
    return () => {
      stop();
      window.removeEventListener('storage', run);
    };
  }, [user]);
  return null;
}
