// The import progress dialog, the duplicate-file and still-running dialogs and the import history.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useLocation, useNavigate } from 'react-router-dom';
import { collectionsApi, importLogApi, type ImportHistoryRow } from '../../core/api/collections';
import { formatDateTime, useT } from '../../core/i18n';
import { errorText } from '../../kit/errorText';
import { Dialog } from '../../kit/Dialog';
import { collectionKeys, refreshCollections } from '../collections/queries';
import {
  closeImportDialog,
  showImportProgress,
  uploadPgn,
  useImportDialog,
  type PendingUpload,
} from './importFlow';
import { CheckRepertoireBox } from './checkRepertoire';
import { illegalMovesNote, importProgress, importSummary, kilobytes, seconds } from './rules';
import '../collections/collections.css';
import { queryKeys } from '../../core/queries';

// The log follows its end unless the reader scrolled up more than this.
const FOLLOW_SLACK_PX = 30;

export function ImportProgressDialog({
  importLogId,
  collectionId,
  fileName,
  upload,
  openedFile,
  onClose,
}: {
  importLogId: string;
  collectionId: string;
  fileName: string;
  upload?: PendingUpload;
  openedFile?: boolean;
  onClose: () => void;
}) {
  const t = useT();
  const navigate = useNavigate();
  const location = useLocation();
  const { data: log, error } = useQuery({
    queryKey: queryKeys.importLog(importLogId),
    queryFn: () => importLogApi.get(importLogId),
    refetchInterval: (q) => (q.state.data && q.state.data.status !== 'running' ? false : 500),
    retry: 3,
  });
  const running = !log || log.status === 'running';
  useEffect(() => {
    if (log && !running) refreshCollections(collectionId);
  }, [log, running, collectionId]);

  const logBox = useRef<HTMLPreElement>(null);
  const [following, setFollowing] = useState(true);
  useEffect(() => {
    if (following && logBox.current) logBox.current.scrollTop = logBox.current.scrollHeight;
  }, [log?.log, following]);

  const close = () => {
    refreshCollections(collectionId);
    onClose();
  };
  const titleKey = running
    ? 'import.modalTitle'
    : log.status === 'error'
      ? 'import.modalTitleError'
      : 'import.modalTitleDone';
  const name = log?.fileName || fileName;
  const progress = log ? importProgress(log) : null;
  const summary = log && !running ? importSummary(log) : null;
  const illegal = log && !running ? illegalMovesNote(log) : null;
  const [resendError, setResendError] = useState('');
  const elsewhere = location.pathname !== `/collections/${collectionId}`;
  return (
    <Dialog
      title={`${t(titleKey)}${name ? ` — ${name}` : ''}`}
      wide
      testId="import-progress"
      error={error ? errorText(error) : log?.status === 'error' ? (log.errorMessage ?? '') : resendError}
      actions={
        <>
          {illegal && !log?.keptPartial && upload ? (
            <button
              type="button"
              data-testid="import-keep-partial"
              onClick={() => {
                setResendError('');
                uploadPgn({ ...upload, keepPartial: true }, true).catch((e: unknown) =>
                  setResendError(errorText(e)),
                );
              }}
            >
              {t('import.keepBeforeIllegal')}
            </button>
          ) : null}
          {summary && log?.status === 'ok' && elsewhere ? (
            <button
              type="button"
              onClick={() => {
                close();
                navigate(`/collections/${collectionId}`);
              }}
            >
              {t('import.openCollection')}
            </button>
          ) : null}
          <button type="button" className="vk-primary" disabled={running && !error} onClick={close}>
            {running && !error ? t('import.runningWait') : t('common.close')}
          </button>
        </>
      }
    >
      <dl className="vk-import-counts">
        <dt>{t('import.new')}</dt>
        <dd data-testid="import-new">{log?.imported ?? 0}</dd>
        <dt>{t('import.duplicates')}</dt>
        <dd data-testid="import-duplicates">{log?.duplicates ?? 0}</dd>
        <dt>{t('import.errors')}</dt>
        <dd data-testid="import-errors">{log?.errors ?? 0}</dd>
        <dt>{t('import.time')}</dt>
        <dd>{t('import.seconds', { value: seconds(log?.elapsedMs) })}</dd>
      </dl>
      {openedFile ? (
        <p className="vk-muted" data-testid="import-opened-choice">
          <CheckRepertoireBox /> {t('openFile.sameChoiceNext')}
        </p>
      ) : null}
      {progress ? (
        <div className="vk-import-progress">
          <span>
            {t('import.processed', { done: progress.done, total: progress.total, percent: progress.percent })}
          </span>
          <progress max={100} value={progress.percent} />
        </div>
      ) : null}
      {summary ? (
        <p data-testid="import-summary" className={log?.status === 'error' ? 'vk-error' : undefined}>
          {t(summary.key, summary.values)}
        </p>
      ) : null}
      {illegal ? (
        <p data-testid="import-illegal" className="vk-warning">
          {t(illegal.key, illegal.values)}
        </p>
      ) : null}
      <div className="vk-import-log-wrap">
        <pre
          ref={logBox}
          className="vk-import-log"
          data-testid="import-log"
          onScroll={(e) => {
            const el = e.currentTarget;
            setFollowing(el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_SLACK_PX);
          }}
        >
          {log?.log ?? ''}
        </pre>
        {!following ? (
          <button type="button" className="vk-link" onClick={() => setFollowing(true)}>
            {t('import.scrollDown')}
          </button>
        ) : null}
      </div>
    </Dialog>
  );
}

function PreviousImport({ row }: { row: ImportHistoryRow }) {
  const t = useT();
  return (
    <dl className="vk-import-counts">
      <dt>{t('import.date')}</dt>
      <dd>{row.startedAt ? formatDateTime(new Date(row.startedAt)) : ''}</dd>
      <dt>{t('import.new')}</dt>
      <dd>{row.imported}</dd>
      <dt>{t('import.duplicates')}</dt>
      <dd>{row.duplicates}</dd>
      <dt>{t('import.errors')}</dt>
      <dd>{row.errors}</dd>
    </dl>
  );
}

export function DuplicateFileDialog({
  upload,
  previous,
  running,
}: {
  upload: PendingUpload;
  previous: ImportHistoryRow | null;
  running: boolean;
}) {
  const t = useT();
  const fileName = previous?.fileName || upload.fileName;
  if (running)
    return (
      <Dialog
        title={t('import.runningTitle')}
        testId="import-running"
        onClose={closeImportDialog}
        actions={
          <button type="button" className="vk-primary" onClick={closeImportDialog}>
            {t('common.close')}
          </button>
        }
      >
        <p>{t('import.runningBody', { fileName })}</p>
      </Dialog>
    );
  return (
    <Dialog
      title={t('import.duplicateTitle')}
      testId="import-duplicate"
      onClose={closeImportDialog}
      confirm={{ label: t('import.importAnyway'), action: () => uploadPgn(upload, true) }}
    >
      <p>{t('import.duplicateBody', { fileName })}</p>
      {previous ? <PreviousImport row={previous} /> : null}
      <p className="vk-hint">{t('import.duplicateHint')}</p>
    </Dialog>
  );
}

export function ImportHistoryDialog({ collectionId }: { collectionId: string }) {
  const t = useT();
  const { data, error } = useQuery({
    queryKey: collectionKeys.imports(collectionId),
    queryFn: () => collectionsApi.importHistory(collectionId),
    refetchInterval: 2000,
  });
  return (
    <Dialog
      title={t('import.historyTitle')}
      wide
      testId="import-history"
      onClose={closeImportDialog}
      error={error ? errorText(error) : ''}
      actions={
        <button type="button" className="vk-primary" onClick={closeImportDialog}>
          {t('common.close')}
        </button>
      }
    >
      {data && !data.length ? <p className="vk-muted">{t('import.historyEmpty')}</p> : null}
      {data?.length ? (
        <div className="vk-table-scroll">
          <table className="vk-table">
            <thead>
              <tr>
                <th>{t('import.date')}</th>
                <th>{t('import.file')}</th>
                <th>{t('import.size')}</th>
                <th>{t('import.new')}</th>
                <th>{t('import.duplicates')}</th>
                <th>{t('import.errors')}</th>
                <th>{t('import.user')}</th>
                <th>{t('import.status')}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {data.map((row) => (
                <tr key={row.id} data-testid="import-history-row">
                  <td>{row.startedAt ? formatDateTime(new Date(row.startedAt)) : ''}</td>
                  <td>{row.fileName}</td>
                  <td>{t('import.kb', { value: kilobytes(row.fileSize) })}</td>
                  <td>{row.imported}</td>
                  <td>{row.duplicates}</td>
                  <td>{row.errors}</td>
                  <td>{row.username ?? ''}</td>
                  <td title={row.errorMessage ?? undefined}>{t(`import.state.${row.status}`)}</td>
                  <td>
                    <button
                      type="button"
                      className="vk-link"
                      onClick={() => showImportProgress(String(row.id), collectionId, row.fileName)}
                    >
                      {t('import.viewLog')}
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      ) : null}
    </Dialog>
  );
}

// Mounted once: draws whichever import dialog is open.
export function ImportDialogsHost() {
  const dialog = useImportDialog();
  if (!dialog) return null;
  switch (dialog.kind) {
    case 'progress':
      return (
        <ImportProgressDialog
          key={dialog.importLogId}
          importLogId={dialog.importLogId}
          collectionId={dialog.collectionId}
          fileName={dialog.fileName}
          upload={dialog.upload}
          openedFile={dialog.openedFile}
          onClose={closeImportDialog}
        />
      );
    case 'duplicate':
      return (
        <DuplicateFileDialog upload={dialog.upload} previous={dialog.previous} running={dialog.running} />
      );
    case 'history':
      return <ImportHistoryDialog collectionId={dialog.collectionId} />;
  }
}
