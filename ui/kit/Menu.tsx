// Menus: one entry type, a pop-up menu at a point of the window and a button that opens a short list.
// A click outside or Escape closes them; picking an entry closes the menu, then acts.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import './kit.css';

export interface MenuItem {
  label: ReactNode;
  onClick?: () => void;
  disabled?: boolean;
  hint?: string;
  // A check mark column: true/false draws it, undefined leaves it out.
  checked?: boolean;
  // A heading line that is not an entry.
  heading?: boolean;
  testId?: string;
}

export type MenuEntries = (MenuItem | 'separator' | null | false)[];

export function MenuItemButton({ item, onPick }: { item: MenuItem; onPick: () => void }) {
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

function MenuList({ entries, onClose }: { entries: MenuEntries; onClose: () => void }) {
  return (
    <ul role="none">
      {entries.map((entry, i) => {
        if (!entry) return null;
        if (entry === 'separator') return <li key={i} className="vk-popup-separator" role="separator" />;
        if (entry.heading)
          return (
            <li key={i} className="vk-menu-heading" role="presentation">
              {entry.label}
            </li>
          );
        return (
          <li key={i} role="none">
            <MenuItemButton
              item={entry}
              onPick={() => {
                onClose();
                entry.onClick?.();
              }}
            />
          </li>
        );
      })}
    </ul>
  );
}

// Closes on a press outside `box` and on Escape while `active`; with `onFocusLeaving`, also when the
// focus moves elsewhere (a dialog that opens takes it).
export function useDismiss(
  box: React.RefObject<HTMLElement | null>,
  active: boolean,
  onClose: () => void,
  { onFocusLeaving = false }: { onFocusLeaving?: boolean } = {},
) {
  const latest = useRef(onClose);
  useEffect(() => {
    latest.current = onClose;
  });
  useEffect(() => {
    if (!active) return;
    const outside = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) latest.current();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        latest.current();
      }
    };
    const focus = (e: FocusEvent) => {
      if (box.current && e.target instanceof Node && !box.current.contains(e.target)) latest.current();
    };
    document.addEventListener('mousedown', outside);
    window.addEventListener('keydown', key, true);
    if (onFocusLeaving) document.addEventListener('focusin', focus);
    return () => {
      document.removeEventListener('mousedown', outside);
      window.removeEventListener('keydown', key, true);
      document.removeEventListener('focusin', focus);
    };
  }, [box, active, onFocusLeaving]);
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
  items: MenuEntries;
  side?: ReactNode;
  onClose: () => void;
  testId?: string;
}) {
  const box = useRef<HTMLDivElement>(null);
  useDismiss(box, true, onClose);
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
        <MenuList entries={items} onClose={onClose} />
        {side}
      </div>
    </div>
  );
}

/** A button that opens a short list of actions below it. */
export function MenuButton({
  label,
  items,
  testId,
  className,
}: {
  label: ReactNode;
  // A function is called only when the menu opens.
  items: MenuEntries | (() => MenuEntries);
  testId?: string;
  className?: string;
}) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useDismiss(box, open, () => setOpen(false));
  return (
    <div className="vk-menu-button" ref={box} onClick={(e) => e.stopPropagation()}>
      <button
        type="button"
        className={className}
        aria-haspopup="menu"
        aria-expanded={open}
        data-testid={testId}
        onClick={() => setOpen((o) => !o)}
      >
        {label}
      </button>
      {open ? (
        <div className="vk-popup" role="menu">
          <MenuList entries={typeof items === 'function' ? items() : items} onClose={() => setOpen(false)} />
        </div>
      ) : null}
    </div>
  );
}
