// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import {
  UpdateChecker,
  releaseNotes,
  type ProgressEvent,
  type UpdateRecord,
  type Updater,
} from './updateChecker';

function updater(found: UpdateRecord | null, progress: ProgressEvent[] = [], failInstall?: string) {
  const calls: string[] = [];
  const fake: Updater = {
    check: async () => {
      calls.push('check');
      return found;
    },
    downloadAndInstall: async (onProgress) => {
      calls.push('install');
      for (const p of progress) onProgress(p);
      if (failInstall) throw new Error(failInstall);
    },
    startLocalBackend: async () => void calls.push('start'),
    restart: async () => void calls.push('restart'),
  };
  return { fake, calls };
}

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});

describe('update checks', () => {
  it('records the check, offers a new version and stays silent for a dismissed one', async () => {
    const { fake } = updater({ version: '2.0.0', body: 'Vesklar 2.0.0' });
    const checker = new UpdateChecker(fake, () => true);
    await checker.check('startup');
    expect(checker.state).toMatchObject({ offered: '2.0.0', notes: null, status: 'idle' });
    expect(JSON.parse(localStorage.getItem('desktopUpdateLastCheck')!).latest).toBe('2.0.0');
    checker.later();
    await checker.check('periodic');
    expect(checker.state.offered).toBeNull();
    await checker.check('manual');
    expect(checker.state.offered).toBe('2.0.0');
  });

  it('says "current" only for a manual check and does nothing outside the host', async () => {
    const { fake, calls } = updater(null);
    const checker = new UpdateChecker(fake, () => true);
    await checker.check('periodic');
    expect(checker.state.status).toBe('idle');
    await checker.check('manual');
    expect(checker.state.status).toBe('current');
    await new UpdateChecker(fake, () => false).check('manual');
    expect(calls).toEqual(['check', 'check']);
  });

  it('installs at start-up when automatic: shows progress, then restarts', async () => {
    localStorage.setItem('desktopAutoUpdate', '1');
    const seen: (number | null)[] = [];
    const { fake, calls } = updater({ version: '2.0.0' }, [
      { event: 'Started', data: { contentLength: 200 } },
      { event: 'Progress', data: { chunkLength: 50 } },
      { event: 'Progress', data: { chunkLength: 150 } },
      { event: 'Finished' },
    ]);
    const checker = new UpdateChecker(fake, () => true);
    checker.subscribe(() => seen.push(checker.state.percent));
    await checker.check('startup');
    expect(calls).toEqual(['check', 'install', 'restart']);
    expect(seen).toContain(25);
    expect(seen).toContain(100);
  });

  it('keeps the percentage at 0 while the length is unknown, and brings the local server back after a failed install', async () => {
    const { fake, calls } = updater(
      { version: '2.0.0' },
      [{ event: 'Started' }, { event: 'Progress', data: { chunkLength: 50 } }],
      'signatura no vàlida',
    );
    const checker = new UpdateChecker(fake, () => true);
    await checker.check('manual');
    await checker.install();
    expect(calls).toEqual(['check', 'install', 'start']);
    expect(checker.state).toMatchObject({ status: 'error', error: 'signatura no vàlida', percent: null });
  });

  it('ignores a check while another runs', async () => {
    const { fake, calls } = updater(null);
    const checker = new UpdateChecker(fake, () => true);
    await Promise.all([checker.check('manual'), checker.check('manual')]);
    expect(calls).toEqual(['check']);
  });

  it('drops notes that only repeat the product and version', () => {
    expect(releaseNotes({ version: '1.2', body: 'Vesklar 1.2' })).toBeNull();
    expect(releaseNotes({ version: '1.2', body: 'Fixes\n- menus' })).toBe('Fixes\n- menus');
  });
});
