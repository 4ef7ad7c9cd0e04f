// The one modal dialog frame: a title, its body, its buttons and the failure of its last action (the
// dialog stays open). Escape closes it and Ctrl/Cmd+Enter runs its main action, both only for the
// topmost dialog when dialogs are stacked; the first field or the main button gets the focus.
// A dialog with one main action gives it as `confirm`: the frame runs it, keeps it from running twice
// and shows its failure. The closing button comes first in the footer: Cancel beside `confirm`, or as
// `dismiss` names it.
import { useEffect, useId, useRef, type ReactNode } from 'react';
import { useT } from '../core/i18n';
import { errorText } from './errorText';
import { useAction } from './useAction';
import './kit.css';

export const modKey = () =>
  typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform) ? '⌘' : 'Ctrl';

export interface DialogConfirm {
  label: string;
  action: () => Promise<unknown> | void;
  disabled?: boolean;
  danger?: boolean;
  testId?: string;
}

// Open dialogs, the latest last: keys go to the last one only.
const openDialogs: symbol[] = [];

export function isTopDialog(id: symbol): boolean {
  return openDialogs[openDialogs.length - 1] === id;
}

export function Dialog({
  title,
  children,
  error,
  actions,
  confirm,
  dismiss,
  busy: callerBusy = false,
  onClose,
  onSubmit,
  enterConfirms,
  wide,
  testId,
}: {
  title: ReactNode;
  children?: ReactNode;
  error?: string;
  // Buttons of the footer between the closing button and `confirm`.
  actions?: ReactNode;
  confirm?: DialogConfirm;
  dismiss?: 'cancel' | 'close';
  // The caller's own action is running: the closing button and Escape wait for it.
  busy?: boolean;
  onClose?: () => void;
  // What Ctrl/Cmd+Enter does when the dialog has no `confirm`.
  onSubmit?: () => void;
  // Plain Enter runs `confirm` too (questions without fields).
  enterConfirms?: boolean;
  wide?: boolean;
  testId?: string;
}) {
  const t = useT();
  const titleId = useId();
  const box = useRef<HTMLDivElement>(null);
  const { busy: confirming, error: failure, run } = useAction();
  const busy = confirming || callerBusy;
  const shownError = error || failure;
  const closeWith = dismiss ?? (confirm ? 'cancel' : null);
  const runConfirm = () => {
    if (!confirm || confirm.disabled || busy) return;
    void run(async () => {
      await confirm.action();
    }, errorText);
  };
  const latest = useRef({ onClose, onSubmit, runConfirm, busy, confirm, enterConfirms });
  useEffect(() => {
    latest.current = { onClose, onSubmit, runConfirm, busy, confirm, enterConfirms };
  });

  useEffect(() => {
    const id = Symbol('dialog');
    openDialogs.push(id);
    const first = box.current?.querySelector<HTMLElement>('textarea, input, select, button.vk-primary');
    first?.focus();
    const key = (e: KeyboardEvent) => {
      if (!isTopDialog(id)) return;
      const now = latest.current;
      if (e.key === 'Escape') {
        e.stopPropagation();
        if (!now.busy) now.onClose?.();
      } else if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        if (now.confirm) now.runConfirm();
        else now.onSubmit?.();
      } else if (e.key === 'Enter' && now.enterConfirms && now.confirm) {
        e.preventDefault();
        now.runConfirm();
      }
    };
    window.addEventListener('keydown', key, true);
    return () => {
      window.removeEventListener('keydown', key, true);
      openDialogs.splice(openDialogs.indexOf(id), 1);
    };
  }, []);

  return (
    <div className="vk-backdrop">
      <div
        ref={box}
        className={wide ? 'vk-dialog vk-dialog-wide' : 'vk-dialog'}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        data-testid={testId}
      >
        <h2 id={titleId}>{title}</h2>
        {children}
        {shownError ? (
          <p className="vk-error" role="alert" data-testid="dialog-error">
            {shownError}
          </p>
        ) : null}
        {actions || confirm || closeWith ? (
          <div className="vk-actions vk-dialog-footer">
            {closeWith && onClose ? (
              <button type="button" onClick={onClose} disabled={busy}>
                {closeWith === 'close' ? t('common.close') : t('common.cancel')}
              </button>
            ) : null}
            {actions}
            {confirm ? (
              <button
                type="button"
                className={confirm.danger ? 'vk-primary vk-danger' : 'vk-primary'}
                disabled={busy || confirm.disabled}
                data-testid={confirm.testId}
                onClick={runConfirm}
              >
                {confirm.label}
              </button>
            ) : null}
          </div>
        ) : null}
      </div>
    </div>
  );
}

/** A question with one button that acts; Enter confirms, Esc cancels. */
export function ConfirmDialog({
  title,
  text,
  action,
  onConfirm,
  onClose,
  danger,
}: {
  title: string;
  text: ReactNode;
  action: string;
  onConfirm: () => Promise<unknown> | void;
  onClose: () => void;
  danger?: boolean;
}) {
  return (
    <Dialog
      title={title}
      onClose={onClose}
      testId="confirm-dialog"
      enterConfirms
      confirm={{ label: action, action: onConfirm, danger }}
    >
      <p>{text}</p>
    </Dialog>
  );
}
