import { beforeAll, describe, expect, it } from 'vitest';
import { loadChessCoreForTests } from '../core/chess/testing';
import { buildDisplayItems, FIRST_RUNS, runsToDraw, splitIntoRuns, type DisplayItem } from './displayItems';
import { nodesFromPgn } from './testing';
import { indexTree } from './tree';
import type { NodeRecord } from '../core/chess';

beforeAll(loadChessCoreForTests);

// The list as text: numbers only where the item shows one, parentheses, comments in braces.
function render(items: DisplayItem[]): string {
  return items
    .map((i) => {
      if (i.kind === 'move')
        return (
          (i.showNumber ? `${i.node.moveNumber}${i.node.isWhiteMove ? '.' : '...'} ` : '') + i.node.moveSan
        );
      if (i.kind === 'open') return '(';
      if (i.kind === 'close') return ')';
      return `{${i.text}}`;
    })
    .join(' ');
}
const shown = (pgn: string, startComment: string | null = null) =>
  render(buildDisplayItems(indexTree(nodesFromPgn(pgn)), startComment));

describe('display items and numbering', () => {
  it.each([
    [
      'a variation forces the number of the next main-line move',
      '1. e4 e5 2. Nf3 (2. f4 exf4) 2... Nc6 *',
      '1. e4 e5 2. Nf3 ( 2. f4 exf4 ) 2... Nc6',
    ],
    ['without the variation Black has no number', '1. e4 e5 2. Nf3 Nc6 *', '1. e4 e5 2. Nf3 Nc6'],
    [
      'a Black move with a before-comment shows its number',
      '1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O {idea} Be7 *',
      '1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O {idea} 5... Be7',
    ],
    ['a variation on the first move', '1. e4 (1. d4 d5) 1... e5 *', '1. e4 ( 1. d4 d5 ) 1... e5'],
    [
      'a variation inside a variation',
      '1. e4 e5 (1... c5 2. Nf3 (2. c3 d5) 2... d6) 2. Nf3 *',
      '1. e4 e5 ( 1... c5 2. Nf3 ( 2. c3 d5 ) 2... d6 ) 2. Nf3',
    ],
  ])('%s', (_name, pgn, expected) => {
    expect(shown(pgn)).toBe(expected);
  });

  it('writes the starting comment first and a comment that ends a variation before its close', () => {
    expect(shown('{Start} 1. e4 (1. d4 {closed}) 1... e5 *', 'Start')).toBe(
      '{Start} 1. e4 ( 1. d4 {closed} ) 1... e5',
    );
  });

  it('writes an open end: the children of a main-line node with no main-line child are all variations', () => {
    const nodes = nodesFromPgn('1. e4 e5 2. Nf3 (2. f4) *').map((n): NodeRecord =>
      n.moveNumber === 2 ? { ...n, isMainLine: false } : n,
    );
    expect(render(buildDisplayItems(indexTree(nodes), null))).toBe('1. e4 e5 ( 2. Nf3 ) ( 2. f4 )');
  });

  it('writes every first move in parentheses when none is on the main line', () => {
    const nodes = nodesFromPgn('1. e4 (1. d4) *').map((n) => ({ ...n, isMainLine: false }));
    expect(render(buildDisplayItems(indexTree(nodes), null))).toBe('( 1. e4 ) ( 1. d4 )');
  });

  it('appends a pending comment and gives depths to moves and parentheses', () => {
    const items = buildDisplayItems(indexTree(nodesFromPgn('1. e4 (1. d4 d5 (1... Nf6)) *')), null, ' wait ');
    expect(items.filter((i) => i.kind === 'move').map((i) => (i.kind === 'move' ? i.depth : -1))).toEqual([
      0, 1, 1, 2,
    ]);
    expect(items.filter((i) => i.kind === 'open').map((i) => (i.kind === 'open' ? i.depth : -1))).toEqual([
      0, 1,
    ]);
    expect(items.at(-1)).toMatchObject({ kind: 'comment', text: ' wait ' });
  });
});

describe('runs of items', () => {
  // 0 e4, 1 {a}, 2 e5, 3 Nf3, 4 (, 5 f4, 6 {b}, 7 ), 8 Nc6 9 Bb5.
  let items: DisplayItem[] = [];
  beforeAll(() => {
    items = buildDisplayItems(
      indexTree(nodesFromPgn('1. e4 {a} e5 2. Nf3 (2. f4 {b}) 2... Nc6 3. Bb5 *')),
      null,
    );
  });
  const idOf = (san: string) =>
    items.flatMap((i) => (i.kind === 'move' && i.node.moveSan === san ? [i.node.id] : []))[0]!;

  it.each([
    [1, 10],
    [3, 4],
    [4, 3],
    [10, 1],
    [25, 1],
  ])('cuts %i items a run into %i runs that cover every item once, in order', (size, count) => {
    const { bounds } = splitIntoRuns(items, size);
    expect(bounds).toHaveLength(count);
    expect(bounds.flatMap(([from, to]) => Array.from({ length: to - from }, (_, k) => from + k))).toEqual(
      items.map((_, i) => i),
    );
  });

  it.each([
    [2, 'e4', [0, 0]],
    [1, 'e4', [0, 1]],
    [5, 'f4', [1, 1]],
    [1, 'f4', [5, 6]],
    [6, 'f4', [0, 1]],
  ])('with runs of %i gives %s every run that holds its move or its comment', (size, san, expected) => {
    expect(splitIntoRuns(items, size).runsOfNode.get(idOf(san))).toEqual(expected);
  });

  it.each([
    ['the first screen at the start', null, 0, FIRST_RUNS],
    ['what was filled in so far', null, 7, 7],
    ['the current move, its comment and the run after them', 'f4', 0, 8],
    ['never more runs than there are', 'Nc6', 0, 10],
  ])('draws %s', (_name, san, filled, expected) => {
    const runs = splitIntoRuns(items, 1);
    expect(runsToDraw(runs, san ? idOf(san) : null, filled)).toBe(expected);
  });
});
