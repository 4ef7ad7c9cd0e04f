// Moves made on a board the way a user makes them: a click on the piece, then on its square.
import type { Locator, Page } from '@playwright/test';

/** The centre of a square of a board seen from the given side. */
export async function squareCentre(board: Locator, name: string, from: 'white' | 'black' = 'white') {
  const box = (await board.boundingBox())!;
  const cell = box.width / 8;
  const file = name.charCodeAt(0) - 97;
  const rank = Number(name[1]);
  const column = from === 'white' ? file : 7 - file;
  const row = from === 'white' ? 8 - rank : rank - 1;
  return { x: box.x + (column + 0.5) * cell, y: box.y + (row + 0.5) * cell };
}

/** Clicks a move on the board. */
export async function clickMoveOn(
  page: Page,
  board: Locator,
  from: string,
  to: string,
  side: 'white' | 'black' = 'white',
) {
  const a = await squareCentre(board, from, side);
  const b = await squareCentre(board, to, side);
  await page.mouse.click(a.x, a.y);
  await page.mouse.click(b.x, b.y);
}
