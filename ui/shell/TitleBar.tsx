// Inside the host on macOS the title bar lies over the page: a transparent 28 px strip moves the
// window, and the navigation bar leaves room for the window buttons unless the window fills the
// screen.
import { useEffect } from 'react';
import { invoke } from '../core/host';
import { isMacHost } from '../core/platform';

export const fillsScreen = (w: number, h: number, sw: number, sh: number) => w >= sw - 1 && h >= sh - 1;

export function TitleBar() {
  const active = isMacHost();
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
    return () => window.removeEventListener('resize', place);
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
