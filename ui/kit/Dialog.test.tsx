// @vitest-environment jsdom
// The dialog frame's keys with dialogs stacked, its main action run once and its failure shown.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../core/apiError';
import { Dialog } from './Dialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
function draw(node: React.ReactNode) {
  const host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() => root!.render(node));
  return host;
}
const press = (key: string, mods: KeyboardEventInit = {}) =>
  act(() => {
    window.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, ...mods }));
  });

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
});

describe('dialog frame', () => {
  it('gives Escape and Ctrl+Enter to the topmost of stacked dialogs only', () => {
    const outer = { close: vi.fn(), confirm: vi.fn() };
    const inner = { close: vi.fn(), confirm: vi.fn() };
    draw(
      <>
        <Dialog title="outer" onClose={outer.close} confirm={{ label: 'Save', action: outer.confirm }} />
        <Dialog title="inner" onClose={inner.close} confirm={{ label: 'Yes', action: inner.confirm }} />
      </>,
    );
    press('Escape');
    press('Enter', { ctrlKey: true });
    expect(inner.close).toHaveBeenCalledTimes(1);
    expect(inner.confirm).toHaveBeenCalledTimes(1);
    expect(outer.close).not.toHaveBeenCalled();
    expect(outer.confirm).not.toHaveBeenCalled();
  });

  it('runs its main action once while it is running, and keeps Escape waiting for it', async () => {
    let finish!: () => void;
    const action = vi.fn(() => new Promise<void>((done) => (finish = done)));
    const close = vi.fn();
    const host = draw(<Dialog title="t" onClose={close} confirm={{ label: 'Go', action, testId: 'go' }} />);
    const go = host.querySelector<HTMLButtonElement>('[data-testid="go"]')!;
    act(() => go.click());
    act(() => go.click());
    press('Enter', { metaKey: true });
    press('Escape');
    expect(action).toHaveBeenCalledTimes(1);
    expect(close).not.toHaveBeenCalled();
    await act(async () => finish());
    press('Escape');
    expect(close).toHaveBeenCalledTimes(1);
  });

  it('shows the failure of its action and stays open; a disabled action never runs', async () => {
    const host = draw(
      <Dialog
        title="t"
        onClose={() => {}}
        confirm={{
          label: 'Go',
          testId: 'go',
          action: () => Promise.reject(new ApiError(409, 'That name is taken.', 'taken')),
        }}
      />,
    );
    await act(async () => host.querySelector<HTMLButtonElement>('[data-testid="go"]')!.click());
    expect(host.querySelector('[role="alert"]')?.textContent).toBe('That name is taken.');

    const never = vi.fn();
    act(() => root!.render(<Dialog title="t" confirm={{ label: 'Go', action: never, disabled: true }} />));
    press('Enter', { ctrlKey: true });
    expect(never).not.toHaveBeenCalled();
  });

  it('confirms on plain Enter only when it says so', () => {
    const asked = vi.fn();
    draw(<Dialog title="q" onClose={() => {}} enterConfirms confirm={{ label: 'Yes', action: asked }} />);
    press('Enter');
    expect(asked).toHaveBeenCalledTimes(1);
    act(() =>
      root!.render(<Dialog title="f" onClose={() => {}} confirm={{ label: 'Yes', action: asked }} />),
    );
    press('Enter');
    expect(asked).toHaveBeenCalledTimes(1);
  });
});
