// The navigation buttons' icons, drawn here: font glyphs for them are missing from many systems.
const PATHS = {
  start: 'M5 4h2v16H5zM19 4v16L8 12z',
  previous: 'M17 4v16L6 12z',
  next: 'M7 4v16l11-8z',
  end: 'M17 4h2v16h-2zM5 4v16l11-8z',
  flip: 'M7 3 3 8h3v9h2V8h3zM17 21l4-5h-3V7h-2v9h-3z',
} as const;

export type NavIconName = keyof typeof PATHS;

export function NavIcon({ name }: { name: NavIconName }) {
  return (
    <svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true" focusable="false">
      <path d={PATHS[name]} fill="currentColor" />
    </svg>
  );
}
