// The page's modal dialogs and pop-up menus: Esc closes, Ctrl/Cmd+Enter runs the main action, a
// click outside a menu closes it.
import { useEffect, useRef, type ReactNode } from 'react';
import { useT } from '../../core/i18n';

export const modKey = () =>
  typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform) ? '⌘' : 'Ctrl';

export function Dialog({
  title,
  children,
  footer,
  onClose,
  onSubmit,
  testId,
  wide,
}: {
  title: ReactNode;
  children: ReactNode;
  footer?: ReactNode;
  onClose: () => void;
  onSubmit?: () => void;
  testId?: string;
  wide?: boolean;
}) {
  const box = useRef<HTMLDivElement>(null);
  const latest = useRef({ onClose, onSubmit });
  useEffect(() => {
    latest.current = { onClose, onSubmit };
  });
  useEffect(() => {
    const first = box.current?.querySelector<HTMLElement>('textarea, input, select, button.vk-primary');
    first?.focus();
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        latest.current.onClose();
      } else if (e.key === 'Enter' && (e.ctrlKey || e.metaKey) && latest.current.onSubmit) {
        e.preventDefault();
        latest.current.onSubmit();
      }
    };
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  }, []);
  return (
    <div className="vk-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        ref={box}
        className={`vk-dialog vk-game-dialog${wide ? ' vk-dialog-wide' : ''}`}
        role="dialog"
        aria-modal="true"
        data-testid={testId}
      >
        <h2 className="vk-dialog-title">{title}</h2>
        {children}
        {footer && <div className="vk-actions vk-dialog-footer">{footer}</div>}
      </div>
    </div>
  );
}

/** The usual footer: an error, any extra buttons, Cancel and the main action. */
export function DialogButtons({
  error,
  children,
  onCancel,
  action,
  onAction,
  disabled,
  danger,
  testId,
}: {
  error?: string;
  children?: ReactNode;
  onCancel: () => void;
  action: string;
  onAction: () => void;
  disabled?: boolean;
  danger?: boolean;
  testId?: string;
}) {
  const t = useT();
  return (
    <>
      {error && (
        <span className="vk-error" role="alert">
          {error}
        </span>
      )}
      {children}
      <button type="button" onClick={onCancel}>
        {t('common.cancel')}
      </button>
      <button
        type="button"
        className={danger ? 'vk-primary vk-danger' : 'vk-primary'}
        disabled={disabled}
        onClick={onAction}
        data-testid={testId}
      >
        {action}
      </button>
    </>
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
  onConfirm: () => void;
  onClose: () => void;
  danger?: boolean;
}) {
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Enter' && !e.ctrlKey && !e.metaKey) {
        e.preventDefault();
        onConfirm();
      }
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [onConfirm]);
  return (
    <Dialog
      title={title}
      onClose={onClose}
      testId="confirm-dialog"
      footer={<DialogButtons onCancel={onClose} action={action} onAction={onConfirm} danger={danger} />}
    >
      <p>{text}</p>
    </Dialog>
  );
}

export interface MenuItem {
  label: ReactNode;
  onClick?: () => void;
  disabled?: boolean;
  hint?: string;
  checked?: boolean;
  testId?: string;
}

/** One entry of a menu; `onPick` closes the menu and acts. Also drawn by the collections' menus. */
export function MenuItemButton({
  item,
  onPick,
}: {
  item: Pick<MenuItem, 'label' | 'disabled' | 'hint' | 'checked' | 'testId'>;
  onPick: () => void;
}) {
  return (
    <button
      type="button"
      role="menuitem"
      disabled={item.disabled}
      title={item.hint}
      data-testid={item.testId}
      aria-checked={item.checked}
      onClick={onPick}
    >
      {item.checked !== undefined && <span className="vk-check-mark">{item.checked ? '✓' : ''}</span>}
      {item.label}
    </button>
  );
}

/** A pop-up menu at a point of the window (a sheet at the bottom on compact screens). */
export function PopupMenu({
  x,
  y,
  title,
  items,
  side,
  onClose,
  testId,
}: {
  x: number;
  y: number;
  title?: ReactNode;
  items: (MenuItem | 'separator')[];
  side?: ReactNode;
  onClose: () => void;
  testId?: string;
}) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const outside = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) onClose();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        onClose();
      }
    };
    document.addEventListener('mousedown', outside);
    window.addEventListener('keydown', key, true);
    return () => {
      document.removeEventListener('mousedown', outside);
      window.removeEventListener('keydown', key, true);
    };
  }, [onClose]);
  const compact = window.innerWidth < 700 || (window.innerWidth < 1024 && window.innerHeight < 500);
  const style = compact
    ? undefined
    : {
        left: Math.min(x, window.innerWidth - (side ? 520 : 280)),
        top: Math.min(y, window.innerHeight - 420),
      };
  return (
    <div
      ref={box}
      className={`vk-popup${compact ? ' vk-popup-sheet' : ''}`}
      style={style}
      role="menu"
      data-testid={testId}
      data-menu-open="true"
    >
      {title && <div className="vk-popup-title">{title}</div>}
      <div className="vk-popup-columns">
        <ul>
          {items.map((item, i) =>
            item === 'separator' ? (
              <li key={i} className="vk-popup-separator" role="separator" />
            ) : (
              <li key={i}>
                <MenuItemButton
                  item={item}
                  onPick={() => {
                    onClose();
                    item.onClick?.();
                  }}
                />
              </li>
            ),
          )}
        </ul>
        {side}
      </div>
    </div>
  );
}
