// @vitest-environment jsdom
// The share dialog shows the link the server gives (its public address), and says when the game is
// only on this computer.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../../core/apiError';
import type { GameRecord } from '../../../core/chess';
import { t } from '../../../core/i18n';

const shareCreate = vi.hoisted(() => vi.fn());
vi.mock('../../../core/api/index', () => ({ gamesApi: { shareCreate, shareRemove: vi.fn() } }));
const { ShareDialog } = await import('./ShareDialog');

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
async function draw() {
  const host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  const game = { id: '12', white: 'A', black: 'B' } as GameRecord;
  await act(async () => {
    root!.render(
      <ShareDialog
        game={game}
        fen="8/8/8/8/8/8/8/K6k w - -"
        picture={() => Promise.reject(new Error('no picture'))}
        onClose={() => {}}
      />,
    );
  });
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
  return host;
}

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
});

describe('sharing a game', () => {
  it('shows the address the server answers, not this window’s own', async () => {
    shareCreate.mockResolvedValue({ token: 'k3y', url: 'https://cloud.example/shared/k3y' });
    const host = await draw();
    expect(host.ownerDocument.querySelector<HTMLInputElement>('[data-testid="share-link"]')?.value).toBe(
      'https://cloud.example/shared/k3y',
    );
  });

  it('says a game only on this computer cannot be shared yet', async () => {
    shareCreate.mockRejectedValue(new ApiError(409, 'not_in_cloud', 'not_in_cloud'));
    const host = await draw();
    expect(host.ownerDocument.querySelector('[data-testid="share-dialog"] .vk-error')?.textContent).toBe(
      t('game.share.notInCloud'),
    );
  });
});
