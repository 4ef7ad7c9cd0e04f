// Catalogue paths the collections screens build from a value, for the catalogue check.
import { USES } from './CollectionDialogs';
import { COLUMNS, STORED_SORT_FIELDS, TYPE_FILTERS } from './rules';
import { CHESSCOM_SPEEDS, LICHESS_SPEEDS } from '../../core/api/imports';

export const BUILT_TEXT_PATHS = [
  ...TYPE_FILTERS.map((k) => `collections.type.${k}`),
  ...USES.map((u) => `collections.use.${u}`),
  ...COLUMNS.map((c) => `collections.col.${c}`),
  ...STORED_SORT_FIELDS.map((f) => `collections.sortBy.${f}`),
  ...['cards', 'compact', 'grid'].map((v) => `collections.view_${v}`),
  ...['classical', 'rapid', 'blitz', 'bullet', 'correspondence'].map((s) => `collections.speeds.${s}`),
  ...['within', 'cross', 'against'].flatMap((m) => [
    `collections.dupMode.${m}`,
    `collections.dupModeHint.${m}`,
  ]),
  ...['reader', 'editor', 'admin'].map((r) => `collections.role.${r}`),
  ...['running', 'ok', 'error'].map((s) => `import.state.${s}`),
  ...['lichess', 'chesscom'].map((p) => `online.provider_${p}`),
  ...[...new Set([...LICHESS_SPEEDS, ...CHESSCOM_SPEEDS])].map((s) => `online.speed_${s}`),
  ...['read', 'unchanged', 'error'].map((r) => `online.result_${r}`),
];
