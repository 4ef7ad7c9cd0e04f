import { describe, expect, it } from 'vitest';
import { selectionEntries } from './selectionEntries';

const ALL = ['move', 'copy', 'tournament', 'tree', 'export', 'exportClockText', 'delete', 'clear'];

describe('the selection bar', () => {
  it.each([
    ['nothing chosen', 0, 0, true, []],
    ['a reader', 3, 3, false, []],
    ['one game', 1, 1, true, ALL],
    ['two games can be merged', 2, 2, true, [...ALL.slice(0, 4), 'merge', ...ALL.slice(4)]],
    ['three games cannot', 3, 3, true, ALL],
    // Two chosen, one of them on a page not read in this visit: the merge would lack a game.
    ['two chosen with one at hand', 2, 1, true, ALL],
    ['three chosen with two at hand', 3, 2, true, ALL],
  ] as const)('%s', (_name, selected, known, editor, expected) => {
    expect(selectionEntries(selected, known, editor).map((e) => e.action)).toEqual(expected);
  });

  it('marks delete as dangerous and names the entries the journeys use', () => {
    const byAction = new Map(selectionEntries(2, 2, true).map((e) => [e.action, e]));
    expect(byAction.get('delete')?.look).toBe('danger');
    expect(byAction.get('clear')?.look).toBe('link');
    expect(['move', 'copy', 'tree', 'export', 'delete'].map((a) => byAction.get(a as never)?.testId)).toEqual(
      ['bulk-move', 'bulk-copy', 'bulk-tree', 'bulk-export', 'bulk-delete'],
    );
  });
});
