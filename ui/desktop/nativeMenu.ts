// The native menu bar on macOS: the interface describes the whole menu in one record and sends it
// whenever it changes; chosen items come back as `native-menu` events.
import type { User } from '../core/api/auth';
import { isMacHost } from '../core/platform';
import {
  screenExists as builtScreen,
  type NativeMenuGroup,
  type NativeMenuItem,
  type ScreenExists,
} from '../shell/nav';

export const LABEL_KEYS = [
  'about',
  'services',
  'hide',
  'hideOthers',
  'showAll',
  'quit',
  'edit',
  'undo',
  'redo',
  'cut',
  'copy',
  'paste',
  'selectAll',
  'view',
  'fullscreen',
  'window',
  'minimize',
  'zoom',
  'close',
  'help',
] as const;

export interface NativeMenuSpec {
  labels: Record<string, string>;
  app_items: NativeMenuItem[];
  groups: NativeMenuGroup[];
  help_items: NativeMenuItem[];
  edit_items: NativeMenuItem[];
}

export function buildNativeMenuSpec(
  t: (path: string) => string,
  user: User | null,
  autocorrect: boolean,
  groups: NativeMenuGroup[],
  screenExists: ScreenExists = builtScreen,
): NativeMenuSpec {
  // Items of screens not built yet are left out.
  const leads = (item: NativeMenuItem) => !item.id.startsWith('nav:') || screenExists(item.id.slice(4));
  const app_items: NativeMenuItem[] = user
    ? [
        { id: 'nav:/settings', label: t('nativeMenu.settings'), accel: 'CmdOrCtrl+,' },
        { id: 'nav:/settings?section=account', label: t('nav.menu.account') },
        ...(user.isSystemAdmin ? [{ id: 'nav:/admin', label: t('nav.menu.admin') }] : []),
        { id: 'act:logout', label: t('nav.logout'), sep: true },
      ].filter(leads)
    : [];
  return {
    labels: Object.fromEntries(LABEL_KEYS.map((k) => [k, t(`nativeMenu.${k}`)])),
    app_items,
    groups: user ? groups : [],
    help_items: [
      { id: 'nav:/help', label: t('nativeMenu.helpCenter') },
      { id: 'nav:/help/manual/shortcuts', label: t('nav.menu.shortcuts_t') },
    ].filter(leads),
    edit_items: [
      { id: 'act:toggleAutocorrect', label: t('nativeMenu.autocorrect'), checked: autocorrect, sep: true },
    ],
  };
}

// What a chosen item asks for.
export type MenuAction = { navigate: string } | { logout: true } | { toggleAutocorrect: true } | null;
export function menuAction(id: unknown): MenuAction {
  if (typeof id !== 'string') return null;
  if (id.startsWith('nav:')) return { navigate: id.slice(4) };
  if (id === 'act:logout') return { logout: true };
  if (id === 'act:toggleAutocorrect') return { toggleAutocorrect: true };
  return null;
}

// The navigation bar's groups, published while it is mounted and a user is signed in.
let groups: NativeMenuGroup[] = [];
let groupsText = '[]';
const subscribers = new Set<() => void>();

export const nativeMenuGroups = () => groups;
export function subscribeNativeMenuGroups(l: () => void): () => void {
  subscribers.add(l);
  return () => subscribers.delete(l);
}
export function publishNativeMenuGroups(next: NativeMenuGroup[], macHost = isMacHost()): void {
  if (!macHost) return;
  const text = JSON.stringify(next);
  if (text === groupsText) return;
  groups = next;
  groupsText = text;
  for (const s of subscribers) s();
}
