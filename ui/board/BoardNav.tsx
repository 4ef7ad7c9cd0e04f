import { NavIcon, type NavIconName } from './NavIcons';

// The row of navigation buttons under a board; each screen says what its buttons do.
export interface BoardNavButton {
  icon: NavIconName;
  label: string;
  onClick: () => void;
}

export function BoardNav({ buttons }: { buttons: BoardNavButton[] }) {
  return (
    <div className="vk-board-nav">
      {buttons.map((b) => (
        <button
          key={b.icon}
          type="button"
          title={b.label}
          aria-label={b.label}
          onClick={b.onClick}
          data-testid={`nav-${b.icon}`}
        >
          <NavIcon name={b.icon} />
        </button>
      ))}
    </div>
  );
}
