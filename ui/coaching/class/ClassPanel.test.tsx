// @vitest-environment jsdom
// Reporting a class chat message: only words written with an account, never one's own, and only when
// signed in; the reason chosen is the one moderation records.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ChatMessage } from './classRules';

const reportClassMessage = vi.hoisted(() => vi.fn());
vi.mock('../../core/api', () => ({ classApi: {}, moderationApi: { reportClassMessage } }));
// The question board draws pieces this test never looks at.
vi.mock('../../board/Board', () => ({ Board: () => null }));
const { ClassPanel } = await import('./ClassPanel');

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const chat: ChatMessage[] = [
  { id: '1', name: 'Clara', text: 'Welcome', coach: true, account: true },
  { id: '2', name: 'Marta', text: 'Hello', seatId: '7', account: true },
  { id: '3', name: 'Gil', text: 'Buy my course', seatId: '8', account: false },
  { id: '4', name: 'Oriol', text: 'Rude words', seatId: '9', account: true },
];

let root: Root | null = null;
async function draw(who: { coach: boolean; signedIn: boolean; mySeatId?: string }) {
  const host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  await act(async () => {
    root!.render(<ClassPanel code="ABCD2345" view={null} chat={chat} quiz={null} {...who} />);
  });
  return host;
}
const reportable = (host: HTMLElement) =>
  [...host.querySelectorAll('[data-testid="class-messages"] li')]
    .filter((li) => li.querySelector('[data-testid="class-report"]'))
    .map((li) => li.querySelector('strong')?.textContent);

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
  reportClassMessage.mockReset();
});

describe('reporting a chat message', () => {
  it.each([
    ['the coach', { coach: true, signedIn: true }, ['Marta', 'Oriol']],
    ['a signed-in student', { coach: false, signedIn: true, mySeatId: '7' }, ['Clara', 'Oriol']],
    ['a guest', { coach: false, signedIn: false, mySeatId: '8' }, []],
  ])('%s may report', async (_, who, names) => {
    expect(reportable(await draw(who))).toEqual(names);
  });

  it('sends the message with the reason moderation records', async () => {
    reportClassMessage.mockResolvedValue({ id: '1' });
    const host = await draw({ coach: true, signedIn: true });
    const rude = [...host.querySelectorAll('[data-testid="class-messages"] li')][3]!;
    await act(async () => rude.querySelector<HTMLElement>('[data-testid="class-report"]')!.click());
    const reason = host.querySelector<HTMLSelectElement>('[data-testid="class-report-reason"]')!;
    const send = host.querySelector<HTMLButtonElement>('[data-testid="class-report-send"]')!;
    expect(send.disabled).toBe(true);
    // "Abuse" is kept as harassment.
    await act(async () => {
      reason.value = 'harassment';
      reason.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await act(async () => send.click());
    expect(reportClassMessage).toHaveBeenCalledWith('ABCD2345', '4', 'harassment');
    expect(host.querySelector('[data-testid="class-report-form"]')).toBeNull();
  });
});
