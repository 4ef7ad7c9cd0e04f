import { describe, expect, it } from 'vitest';
import { menuPlace } from './Menu';

describe("where a button's menu opens", () => {
  const button = (top: number, right: number) => ({ top, bottom: top + 30, left: right - 30, right });

  it.each([
    // [button top, button right, window width × height] → [left, top or bottom, room]
    [100, 1400, [1440, 900], { left: 1180, top: 132, maxHeight: 760 }],
    [800, 1400, [1440, 900], { left: 1180, bottom: 102, maxHeight: 790 }],
    [100, 120, [1440, 900], { left: 8, top: 132, maxHeight: 760 }],
    [100, 1439, [1100, 700], { left: 872, top: 132, maxHeight: 560 }],
    [420, 600, [1100, 700], { left: 380, top: 452, maxHeight: 240 }],
    [470, 600, [1100, 700], { left: 380, bottom: 232, maxHeight: 460 }],
  ] as const)('button at %i,%i in %j → %j', (top, right, [width, height], expected) => {
    const place = menuPlace(button(top, right), width, height);
    expect(place).toMatchObject({ position: 'fixed', ...expected });
    if ('top' in expected) expect(place.bottom).toBe('auto');
    else expect(place.top).toBe('auto');
  });
});
