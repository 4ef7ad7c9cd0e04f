// Catalogue paths the coaching screens build from a value (the catalogue test checks them too).
import { KINDS } from './rules';

export const BUILT_TEXT_PATHS = [
  ...KINDS.map((k) => `coaching.kind.${k}`),
  ...['open', 'done', 'cancelled', 'all'].map((s) => `coaching.status.${s}`),
  ...['admin', 'editor', 'reader'].map((r) => `coaching.roles.${r}`),
];
