// Always mounted: tells the user where a saved file went, or that saving failed.
import { useEffect } from 'react';
import { t } from '../../core/i18n';
import { removeNotice, showNotice } from '../../core/notices';
import { SAVE_FILE_EVENT, type SaveOutcome } from './saveDownload';

const NOTICE_ID = 'save-file';

export function noticeFor(
  outcome: SaveOutcome,
): { kind: 'success' | 'warning'; title: string; text: string; ms: number } | null {
  if (outcome.status === 'cancelled' || outcome.status === 'shared') return null;
  if (outcome.status === 'saved') {
    const browser = !!outcome.browser;
    return {
      kind: 'success',
      title: t(browser ? 'saveFile.downloadedTitle' : 'saveFile.savedTitle'),
      text: outcome.path ?? outcome.filename,
      ms: browser ? 4000 : 8000,
    };
  }
  return {
    kind: 'warning',
    title: t('saveFile.failedTitle'),
    text: t(outcome.status === 'unsupported' ? 'saveFile.unsupported' : 'saveFile.error'),
    ms: 12000,
  };
}

export function SaveFileNotices() {
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const show = (e: Event) => {
      const notice = noticeFor((e as CustomEvent<SaveOutcome>).detail);
      if (!notice) return;
      clearTimeout(timer);
      showNotice({ id: NOTICE_ID, kind: notice.kind, title: notice.title, text: notice.text, sticky: true });
      timer = setTimeout(() => removeNotice(NOTICE_ID), notice.ms);
    };
    window.addEventListener(SAVE_FILE_EVENT, show);
    return () => {
      clearTimeout(timer);
      window.removeEventListener(SAVE_FILE_EVENT, show);
    };
  }, []);
  return null;
}
