// @vitest-environment jsdom
// Joining the class video: a guest names themselves first, and the class server's refusals end in
// their own line (removed, no video server, anything else) without leaving a room half open.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../core/apiError';
import { t } from '../../core/i18n';

const video = vi.hoisted(() => vi.fn());
vi.mock('../../core/api', () => ({ classApi: { video, mute: vi.fn(), kick: vi.fn() } }));
const { ClassVideo } = await import('./ClassVideo');

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
async function draw(props: Partial<Parameters<typeof ClassVideo>[0]> = {}) {
  const host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  await act(async () => {
    root!.render(
      <ClassVideo
        code="ABCD2345"
        coach={false}
        available
        needsName={false}
        joinAs={(name) => Promise.resolve({ name: name || 'Marta', seat: 'seat-token' })}
        {...props}
      />,
    );
  });
  return host;
}
const q = (host: HTMLElement, id: string) => host.querySelector<HTMLElement>(`[data-testid="${id}"]`);
async function settle() {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
  video.mockReset();
  localStorage.clear();
});

describe('joining the class video', () => {
  it.each([
    ['removed by the coach', new ApiError(403, 'seat_removed', 'seat_removed'), 'classVideo.removed'],
    [
      'no video server',
      new ApiError(503, 'video_unavailable', 'video_unavailable'),
      'classVideo.unavailable',
    ],
    ['another refusal', new ApiError(500, 'boom'), 'classVideo.failed'],
  ])('%s', async (_, refusal, text) => {
    video.mockRejectedValue(refusal);
    const host = await draw();
    await act(async () => q(host, 'class-video-join')!.click());
    await settle();
    expect(video).toHaveBeenCalledWith('ABCD2345', 'Marta', 'seat-token');
    expect(q(host, 'class-video-error')?.textContent).toBe(t(text));
    // Removed people cannot try again; the others can.
    expect(q(host, 'class-video-join') === null).toBe(text === 'classVideo.removed');
  });

  it('asks a guest for a name and joins with the seat that name gets', async () => {
    video.mockRejectedValue(new ApiError(503, 'video_unavailable'));
    const joinAs = vi.fn((name: string) => Promise.resolve({ name, seat: 'guest-token' }));
    const host = await draw({ needsName: true, joinAs });
    const join = q(host, 'class-video-join') as HTMLButtonElement;
    expect(join.disabled).toBe(true);
    const input = q(host, 'class-video-name') as HTMLInputElement;
    await act(async () => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      set.call(input, '  Pau  ');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(join.disabled).toBe(false);
    await act(async () => join.click());
    await settle();
    expect(joinAs).toHaveBeenCalledWith('Pau');
    expect(video).toHaveBeenCalledWith('ABCD2345', 'Pau', 'guest-token');
  });

  it('sends nothing when no seat can be had', async () => {
    const host = await draw({ joinAs: () => Promise.resolve('removed' as const) });
    await act(async () => q(host, 'class-video-join')!.click());
    await settle();
    expect(video).not.toHaveBeenCalled();
    expect(q(host, 'class-video-error')?.textContent).toBe(t('classVideo.removed'));
  });
});
