// Where the host lays its title bar over the page, a transparent 28 px strip moves the window, and
// the navigation bar leaves room for the window buttons unless the window fills the screen. The
// host says whether it does; a window with the system's own title bar (and a browser) gets neither.
import { useEffect, useState } from 'react';
import { hasHost, invoke } from '../core/host';

export const fillsScreen = (w: number, h: number, sw: number, sh: number) => w >= sw - 1 && h >= sh - 1;

export function TitleBar() {
  const [active, setActive] = useState(false);
  useEffect(() => {
    if (!hasHost()) return;
    let live = true;
    // A host that cannot say has its system title bar.
    invoke<boolean>('plugin:window|title_bar_overlaid').then(
      (overlaid) => live && setActive(overlaid === true),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => {
    if (!active) return;
    const root = document.documentElement;
    root.style.setProperty('--vk-nav-h', '40px');
    const place = () =>
      root.style.setProperty(
        '--vk-nav-indent',
        fillsScreen(window.innerWidth, window.innerHeight, screen.width, screen.height) ? '0px' : '78px',
      );
    place();
    window.addEventListener('resize', place);
    return () => {
      window.removeEventListener('resize', place);
      root.style.removeProperty('--vk-nav-h');
      root.style.removeProperty('--vk-nav-indent');
    };
  }, [active]);
  if (!active) return null;
  return (
    <div
      className="vk-titlebar"
      data-drag-region=""
      onMouseDown={(e) => {
        if (e.button === 0 && e.detail === 1)
          void invoke('plugin:window|start_dragging').catch(() => undefined);
      }}
      onDoubleClick={() => void invoke('plugin:window|toggle_maximize').catch(() => undefined)}
    />
  );
}
