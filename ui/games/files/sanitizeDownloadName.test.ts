import { describe, expect, it } from 'vitest';
import { sanitizeDownloadName } from './sanitizeDownloadName';

describe('sanitizeDownloadName', () => {
  it.each([
    ['Carlsen: Best <of> 2024?.pgn', 'Carlsen_ Best _of_ 2024_.pgn'],
    ['a/\\|*"b', 'a_b'],
    ['tab\there\u0001', 'tab_here_'],
    ['...hidden.pgn', 'hidden.pgn'],
    ['  .. spaced  ', '.. spaced'],
    ['', 'vesklar'],
    ['...', 'vesklar'],
  ])('%j → %j', (name, expected) => {
    expect(sanitizeDownloadName(name)).toBe(expected);
  });

  it('keeps at most 180 characters and never cuts one in half', () => {
    expect(sanitizeDownloadName('x'.repeat(300))).toHaveLength(180);
    // 179 letters and then characters outside the basic plane: the 180th is kept whole.
    const name = sanitizeDownloadName('a'.repeat(179) + '♚𝄞𝄞');
    expect(Array.from(name)).toHaveLength(180);
    expect(name.endsWith('♚')).toBe(true);
    const astral = sanitizeDownloadName('b'.repeat(179) + '𝄞𝄞');
    expect(astral.endsWith('𝄞')).toBe(true);
    // No half of a surrogate pair is left anywhere in the name.
    expect(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(astral)).toBe(false);
  });
});
