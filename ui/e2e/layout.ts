// The panel layout of the board pages, as a user moves it: a view's button dragged onto the panel area.
import type { Page } from '@playwright/test';

/** Drags a view's button to a point of the panel area given as shares of its width and height. */
export async function dragView(page: Page, view: string, share: { x: number; y: number }) {
  const button = (await page.getByTestId(`view-${view}`).boundingBox())!;
  const area = (await page.getByTestId('panel-area').boundingBox())!;
  await page.mouse.move(button.x + button.width / 2, button.y + button.height / 2);
  await page.mouse.down();
  const x = area.x + area.width * share.x;
  const y = area.y + area.height * share.y;
  await page.mouse.move(x, y, { steps: 8 });
  await page.mouse.up();
}
