// A button that opens a short list of actions; a click outside or Escape closes it.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { MenuItemButton } from '../page/Dialog';

export interface MenuItem {
  label: ReactNode;
  run?: () => void;
  disabled?: boolean;
  hint?: string;
  heading?: boolean;
  testId?: string;
}

type MenuItems = (MenuItem | null | false)[];

export function MenuButton({
  label,
  items,
  testId,
  className,
}: {
  label: ReactNode;
  // A function is called only when the menu opens.
  items: MenuItems | (() => MenuItems);
  testId?: string;
  className?: string;
}) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', away);
    return () => document.removeEventListener('mousedown', away);
  }, [open]);
  return (
    <div
      className="vk-menu-button"
      ref={box}
      onKeyDown={(e) => e.key === 'Escape' && setOpen(false)}
      onClick={(e) => e.stopPropagation()}
    >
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
        <ul className="vk-popup" role="menu">
          {(typeof items === 'function' ? items() : items).filter(Boolean).map((item, i) => {
            const it = item as MenuItem;
            return it.heading ? (
              <li key={i} className="vk-menu-heading">
                {it.label}
              </li>
            ) : (
              <li key={i} role="none">
                <MenuItemButton
                  item={it}
                  onPick={() => {
                    setOpen(false);
                    it.run?.();
                  }}
                />
              </li>
            );
          })}
        </ul>
      ) : null}
    </div>
  );
}
