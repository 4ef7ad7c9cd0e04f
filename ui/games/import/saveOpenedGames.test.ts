import { afterEach, describe, expect, it, vi } from 'vitest';
import { collectionsApi, importLogApi, type ImportLog } from '../../core/api/collections';
import { OPENED_FILE_NAME, saveOpenedGames } from './saveOpenedGames';

const log = (status: ImportLog['status']): ImportLog => ({ status, imported: 2, duplicates: 0, errors: 0 });

describe('saving opened games', () => {
  afterEach(() => vi.restoreAllMocks());

  it('saves one game with import-one', async () => {
    const one = vi.spyOn(collectionsApi, 'importOne').mockResolvedValue({ gameId: '7', duplicate: true });
    const upload = vi.spyOn(collectionsApi, 'importPgn');
    expect(await saveOpenedGames('3', ['1. e4 *'])).toEqual({ kind: 'one', gameId: '7', duplicate: true });
    expect(one).toHaveBeenCalledWith('3', '1. e4 *');
    expect(upload).not.toHaveBeenCalled();
  });

  it('uploads several as one file, forced on request, and follows the log until it ends', async () => {
    vi.useFakeTimers();
    const upload = vi
      .spyOn(collectionsApi, 'importPgn')
      .mockResolvedValue({ duplicate: false, importLogId: '9' });
    const poll = vi
      .spyOn(importLogApi, 'get')
      .mockResolvedValueOnce(log('running'))
      .mockResolvedValueOnce(log('ok'));
    const saving = saveOpenedGames('3', ['1. e4 *', '1. d4 *'], true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(await saving).toEqual({ kind: 'file', log: log('ok') });
    expect(poll).toHaveBeenCalledTimes(2);
    const [, file, name, options] = upload.mock.calls[0]!;
    expect(name).toBe(OPENED_FILE_NAME);
    expect(options).toEqual({ force: true });
    expect(await (file as Blob).text()).toBe('1. e4 *\n\n1. d4 *');
    vi.useRealTimers();
  });

  it('stops following after ten minutes', async () => {
    vi.useFakeTimers();
    vi.spyOn(collectionsApi, 'importPgn').mockResolvedValue({ duplicate: false, importLogId: '9' });
    const poll = vi.spyOn(importLogApi, 'get').mockResolvedValue(log('running'));
    const saving = saveOpenedGames('3', ['a', 'b']);
    await vi.advanceTimersByTimeAsync(10 * 60 * 1000);
    expect(await saving).toEqual({ kind: 'file', log: log('running') });
    expect(poll.mock.calls.length).toBeGreaterThanOrEqual(600);
    vi.useRealTimers();
  });

  it('reports a file that came in before', async () => {
    vi.spyOn(collectionsApi, 'importPgn').mockResolvedValue({
      duplicate: true,
      previous: null,
      running: true,
    });
    expect(await saveOpenedGames('3', ['a', 'b'])).toEqual({ kind: 'alreadyImported', running: true });
  });
});
