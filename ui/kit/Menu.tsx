// Menus: one entry type, a pop-up menu at a point of the window and a button that opens a short list.
// A click outside or Escape closes them; picking an entry closes the menu, then acts.
import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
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

/** A button that opens a short list of actions below it (above it near the window's bottom). */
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
  // The list is placed against the window, not inside the button's box: a scrolling parent (a
  // table that scrolls sideways) would otherwise cut it off or grow a scrollbar around it.
  const [place, setPlace] = useState<CSSProperties | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const close = () => setPlace(null);
  useDismiss(box, place !== null, close);
  useEffect(() => {
    if (!place) return;
    // A fixed list would stay behind while the page scrolls under it. Only a scroll that moved the
    // button counts: the event of a scroll that ended just before the click arrives after it.
    const at = button.current?.getBoundingClientRect();
    const scrolled = (e: Event) => {
      if (e.target instanceof Node && box.current?.contains(e.target)) return;
      const now = button.current?.getBoundingClientRect();
      if (!at || !now || Math.abs(now.top - at.top) > 1 || Math.abs(now.left - at.left) > 1) close();
    };
    window.addEventListener('scroll', scrolled, true);
    return () => window.removeEventListener('scroll', scrolled, true);
  }, [place]);
  const toggle = () => {
    if (place) return close();
    setPlace(menuPlace(button.current!.getBoundingClientRect(), window.innerWidth, window.innerHeight));
  };
  return (
    <div className="vk-menu-button" ref={box} onClick={(e) => e.stopPropagation()}>
      <button
        ref={button}
        type="button"
        className={className}
        aria-haspopup="menu"
        aria-expanded={place !== null}
        data-testid={testId}
        onClick={toggle}
      >
        {label}
      </button>
      {place ? (
        <div className="vk-popup" role="menu" style={place}>
          <MenuList entries={typeof items === 'function' ? items() : items} onClose={close} />
        </div>
      ) : null}
    </div>
  );
}

const MENU_WIDTH = 220;
const EDGE = 8;

/** Where a button's menu opens: under the button's end, above it when the room below is short and
 * more is above, always inside the window. */
export function menuPlace(
  button: { top: number; bottom: number; left: number; right: number },
  width: number,
  height: number,
): CSSProperties {
  const below = height - button.bottom;
  const up = below < 240 && button.top > below;
  const left = Math.max(EDGE, Math.min(button.right - MENU_WIDTH, width - MENU_WIDTH - EDGE));
  return {
    position: 'fixed',
    left,
    right: 'auto',
    insetInlineEnd: 'auto',
    ...(up ? { top: 'auto', bottom: height - button.top + 2 } : { top: button.bottom + 2, bottom: 'auto' }),
    maxHeight: (up ? button.top : below) - EDGE - 2,
    overflowY: 'auto',
  };
}
