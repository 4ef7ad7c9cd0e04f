// The frame every collections and import dialog uses: a title, its body, the failure of its last
// action (the dialog stays open), and the buttons.
import { useId, type ReactNode } from 'react';

export function Dialog({
  title,
  children,
  error,
  actions,
  onClose,
  wide,
  testId,
}: {
  title: ReactNode;
  children?: ReactNode;
  error?: string;
  actions?: ReactNode;
  onClose?: () => void;
  wide?: boolean;
  testId?: string;
}) {
  const titleId = useId();
  return (
    <div
      className="vk-backdrop"
      onKeyDown={(e) => {
        if (e.key === 'Escape' && onClose) onClose();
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
        {error ? (
          <p className="vk-error" role="alert" data-testid="dialog-error">
            {error}
          </p>
        ) : null}
        {actions ? <div className="vk-actions">{actions}</div> : null}
      </div>
    </div>
  );
}
