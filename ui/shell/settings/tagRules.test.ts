import { describe, expect, it } from 'vitest';
import { tagNameProblem } from './tagRules';

describe('move tag names', () => {
  it.each([
    ['Sacrifice', null],
    ['  Idea  ', null],
    ['', 'tags.nameRequired'],
    [' \t ', 'tags.nameRequired'],
    ['x'.repeat(60), null],
    ['x'.repeat(61), 'tags.nameRequired'],
    // Characters, not UTF-16 units: 60 emoji fit.
    ['♞'.repeat(60), null],
    ['🐴'.repeat(60), null],
    ['🐴'.repeat(61), 'tags.nameRequired'],
  ])('%j → %s', (name, problem) => {
    expect(tagNameProblem(name)).toBe(problem);
  });
});
