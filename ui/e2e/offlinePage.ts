// What the offline journeys do on a page: keep a collection offline, play moves on the board, look
// into the browser's offline store, and compare trees by their moves rather than their ids.
import { expect, type Page } from '@playwright/test';

export interface TreeNode {
  id: string;
  parentId: string | null;
  moveSan: string;
  isMainLine?: boolean;
}

async function square(page: Page, name: string) {
  const box = (await page.getByTestId('board').boundingBox())!;
  const cell = box.width / 8;
  return { x: box.x + (name.charCodeAt(0) - 97 + 0.5) * cell, y: box.y + (8 - Number(name[1]) + 0.5) * cell };
}

/** Plays a move by clicking its two squares, and waits until the move list stands on it. */
export async function play(page: Page, from: string, to: string, san: string) {
  const a = await square(page, from);
  const b = await square(page, to);
  await page.mouse.click(a.x, a.y);
  await page.mouse.click(b.x, b.y);
  await expect(page.getByTestId('move').filter({ hasText: san }).first()).toHaveClass(/vk-current/);
}

/** Signs the page in with `token` and keeps the collection named `name` offline from its menu. With
 * `interfaceToo` it also waits until the service worker keeps the interface for an offline reload. */
export async function keepOffline(
  page: Page,
  base: string,
  token: string,
  name: string,
  { interfaceToo = true } = {},
) {
  await page.addInitScript((t) => localStorage.setItem('token', t), token);
  await page.goto(`${base}/`);
  const row = page.getByTestId('collection-item').filter({ hasText: name });
  await row.getByTestId('collection-menu').click();
  await page.getByTestId('collection-offline').click();
  await expect(page.getByText('is now available offline')).toBeVisible();
  if (interfaceToo) await page.evaluate(() => navigator.serviceWorker.ready.then(() => true));
}

/** The records of the browser's offline store whose keys begin with `prefix` (`q|` the queue). */
export function offlineRecords(page: Page, prefix: string): Promise<{ key: string; value: unknown }[]> {
  return page.evaluate(
    (p) =>
      new Promise<{ key: string; value: unknown }[]>((resolve, reject) => {
        const open = indexedDB.open('vesklar-offline');
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const db = open.result;
          const store = db.transaction('kv').objectStore('kv');
          const range = IDBKeyRange.bound(p, `${p}\uffff`);
          const ks = store.getAllKeys(range);
          const vs = store.getAll(range);
          vs.onsuccess = () => {
            resolve(ks.result.map((k, i) => ({ key: String(k), value: vs.result[i] })));
            db.close();
          };
          vs.onerror = () => reject(vs.error);
        };
      }),
    prefix,
  );
}

/** A kept game's moves as stored once the edits made on it have been folded into its list (the store
 * does so a moment after edits pause). */
export async function keptMovesFolded(page: Page, game: string): Promise<unknown> {
  await expect
    .poll(async () => (await offlineRecords(page, 'md|')).filter((r) => r.key.includes(`|${game}|`)).length, {
      timeout: 20_000,
    })
    .toBe(0);
  return (await offlineRecords(page, 'r|')).find((r) => r.key.endsWith(`|/games/${game}/moves`))?.value;
}

/** A tree by its moves: every node as the line of moves that reaches it, main-line flag and all. */
export function treeShape(nodes: TreeNode[]): string[] {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const lineOf = (n: TreeNode): string => {
    const parent = n.parentId ? byId.get(n.parentId) : undefined;
    return parent ? `${lineOf(parent)} ${n.moveSan}` : n.moveSan;
  };
  return nodes.map((n) => `${lineOf(n)}${n.isMainLine === false ? ' (variation)' : ''}`).sort();
}
