import { describe, expect, it } from 'vitest';
import { t } from '../../core/i18n';
import { noticeFor } from './SaveFileNotices';
import type { SaveOutcome } from './saveDownload';

describe('the notice of a save', () => {
  it.each<[SaveOutcome, ReturnType<typeof noticeFor>]>([
    [{ status: 'cancelled', filename: 'a.pgn' }, null],
    [{ status: 'shared', filename: 'a.pgn' }, null],
    [
      { status: 'saved', filename: 'a.pgn', browser: true },
      { kind: 'success', title: t('saveFile.downloadedTitle'), text: 'a.pgn', ms: 4000 },
    ],
    [
      { status: 'saved', filename: 'a.pgn', path: '/home/u/Downloads/a (3).pgn' },
      { kind: 'success', title: t('saveFile.savedTitle'), text: '/home/u/Downloads/a (3).pgn', ms: 8000 },
    ],
    [
      { status: 'unsupported', filename: 'a.pgn' },
      { kind: 'warning', title: t('saveFile.failedTitle'), text: t('saveFile.unsupported'), ms: 12000 },
    ],
    [
      { status: 'error', filename: 'a.pgn', message: 'disc ple' },
      { kind: 'warning', title: t('saveFile.failedTitle'), text: t('saveFile.error'), ms: 12000 },
    ],
  ])('%j', (outcome, notice) => {
    expect(noticeFor(outcome)).toEqual(notice);
  });
});
