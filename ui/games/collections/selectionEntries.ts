// Which buttons the selection bar offers for the chosen games, in order. Only editors get the bar;
// merging takes exactly two games, both at hand.

export type SelectionAction =
  'move' | 'copy' | 'tournament' | 'tree' | 'merge' | 'export' | 'exportClockText' | 'delete' | 'clear';

export interface SelectionEntry {
  action: SelectionAction;
  labelKey: string;
  testId?: string;
  look?: 'danger' | 'link';
}

const ENTRIES: readonly SelectionEntry[] = [
  { action: 'move', labelKey: 'collections.move', testId: 'bulk-move' },
  { action: 'copy', labelKey: 'collections.copy', testId: 'bulk-copy' },
  { action: 'tournament', labelKey: 'collections.editTournament' },
  { action: 'tree', labelKey: 'collections.treeView', testId: 'bulk-tree' },
  { action: 'merge', labelKey: 'collections.mergeTitle' },
  { action: 'export', labelKey: 'collections.exportPgn', testId: 'bulk-export' },
  { action: 'exportClockText', labelKey: 'collections.exportClockText' },
  { action: 'delete', labelKey: 'collections.delete', testId: 'bulk-delete', look: 'danger' },
  { action: 'clear', labelKey: 'collections.clearSelection', look: 'link' },
];

/**
 * The bar's entries for `selected` chosen rows of which `known` are at hand (rows picked on pages
 * not read in this visit are not); none when nothing is chosen or the user may not edit.
 */
export function selectionEntries(selected: number, known: number, editor: boolean): SelectionEntry[] {
  if (selected === 0 || !editor) return [];
  return ENTRIES.filter((e) => e.action !== 'merge' || (selected === 2 && known === 2));
}
