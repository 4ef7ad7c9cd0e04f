// The frame every collections and import dialog uses: a title, its body, its buttons, and the
// failure of its last action (the dialog stays open). A dialog with one main action gives it as
// `confirm`: the frame runs it, keeps it from running twice and shows its failure. The button that
// closes the dialog comes first in the footer: Cancel beside `confirm`, or as `dismiss` names it.
import { useId, type ReactNode } from 'react';
import { useT } from '../../core/i18n';
import { errorText } from '../../shell/errorText';
import { useAction } from '../../shell/useAction';

export interface DialogConfirm {
  label: string;
  action: () => Promise<unknown> | void;
  disabled?: boolean;
  danger?: boolean;
  testId?: string;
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
  wide,
  testId,
}: {
  title: ReactNode;
  children?: ReactNode;
  error?: string;
  actions?: ReactNode;
  confirm?: DialogConfirm;
  dismiss?: 'cancel' | 'close';
  // The caller's own action is running: the closing button and Escape wait for it.
  busy?: boolean;
  onClose?: () => void;
  wide?: boolean;
  testId?: string;
}) {
  const t = useT();
  const titleId = useId();
  const { busy: confirming, error: failure, run } = useAction();
  const busy = confirming || callerBusy;
  const shownError = error || failure;
  const closeWith = dismiss ?? (confirm ? 'cancel' : null);
  return (
    <div
      className="vk-backdrop"
      onKeyDown={(e) => {
        if (e.key === 'Escape' && onClose && !busy) onClose();
      }}
    >
      <div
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
        {actions || confirm || dismiss ? (
          <div className="vk-actions">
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
                onClick={() =>
                  void run(async () => {
                    await confirm.action();
                  }, errorText)
                }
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
