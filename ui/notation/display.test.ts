import { describe, expect, it } from 'vitest';
import { notationClass, userSan } from './display';

describe("moves in the user's notation", () => {
  it.each([
    ['Nf3', 'san', 'serif', 'Nf3'],
    ['Nf3', 'figurine', 'serif', '♞f3'],
    ['Nf3', 'figurine', 'serif-outline', '♘f3'],
    ['Qxf7#', 'figurine', 'sans', '♛xf7#'],
    ['Kxe2+', 'figurine', 'noto-outline', '♔xe2+'],
    ['Rad1', 'figurine', 'noto', '♜ad1'],
    ['exd8=N+', 'figurine', 'sans-outline', 'exd8=♘+'],
    ['Bxc8=Q', 'figurine', 'serif', '♝xc8=♛'],
    ['e4', 'figurine', 'serif', 'e4'],
    ['O-O-O', 'figurine', 'serif', 'O-O-O'],
    ['Nf3', 'figurine', 'gothic', '♞f3'],
  ])('%s in %s (%s) → %s', (san, notation, figurineSet, shown) => {
    expect(userSan(san, { notation: notation as 'san' | 'figurine', figurineSet })).toBe(shown);
  });

  it.each([
    ['san', 'noto', ''],
    ['figurine', 'serif', 'vk-figurine-serif'],
    ['figurine', 'sans-outline', 'vk-figurine-sans'],
    ['figurine', 'noto-outline', 'vk-figurine-noto'],
    ['figurine', '', 'vk-figurine-serif'],
  ])('%s with set %j draws in %j', (notation, figurineSet, className) => {
    expect(notationClass({ notation: notation as 'san' | 'figurine', figurineSet })).toBe(className);
  });
});
