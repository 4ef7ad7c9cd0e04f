import { describe, expect, it } from 'vitest';
import {
  clockText,
  compactClockComment,
  commentParts,
  evalText,
  resultText,
  sanInText,
  splitSan,
  textOn,
} from './format';

describe('clock on a move', () => {
  it.each([
    [5405, 'hms', null, '1:30:05'],
    [5405, 'minutes', null, "90'"],
    [5405, 'spent', 5600, "3'·90'"],
    [5405, 'spent', null, "90'"],
    [42, 'minutes', null, '42"'],
    [599.6, 'hms', null, '10:00'],
    [100, 'spent', 90, '0"·2\''],
  ] as const)('%s s as %s (earlier %s) is %s', (clk, display, earlier, expected) => {
    expect(clockText(clk, display, earlier)).toBe(expected);
  });
  it('shows hms as minutes on narrow screens', () => {
    expect(clockText(5405, 'hms', null, true)).toBe("90'");
  });
});

describe('imported evaluation', () => {
  it.each([
    [{ mate: 3 }, '#3', 1],
    [{ mate: -3 }, '#−3', -1],
    [{ cp: 125 }, '+1.25', 1],
    [{ cp: -40 }, '−0.40', -1],
    [{ cp: 0 }, '0.00', 0],
    [{ cp: -0.4 }, '0.00', 0],
  ])('%j is %s', (e, text, sign) => {
    expect(evalText(e)).toEqual({ text, sign });
  });
});

describe('texts of the list', () => {
  it('writes results', () => {
    expect(['1-0', '0-1', '1/2-1/2', '*', '', null].map(resultText)).toEqual([
      '1-0',
      '0-1',
      '½-½',
      '',
      '',
      '',
    ]);
  });
  it('splits SAN for figurines: leading piece and promotion piece only', () => {
    expect(splitSan('Nxe5+')).toEqual([{ piece: 'N' }, { text: 'xe5+' }]);
    expect(splitSan('exd8=Q#')).toEqual([{ text: 'exd8=' }, { piece: 'Q' }, { text: '#' }]);
    expect(splitSan('O-O')).toEqual([{ text: 'O-O' }]);
    expect(sanInText('Qxf7#', 'figurine')).toBe('♕xf7#');
    expect(sanInText('Qxf7#', 'san')).toBe('Qxf7#');
  });
  it('compacts a comment that is only a clock', () => {
    expect(compactClockComment('W 1:23:45')).toBe("W 84'");
    expect(compactClockComment('B1:00:29 12')).toBe("B 60'");
    expect(compactClockComment('W 1:23:45 a good move')).toBeNull();
  });
  it('finds game references in comments', () => {
    expect(commentParts('see [#123] and [#7]')).toEqual([
      { text: 'see ' },
      { gameId: '123', text: '[#123]' },
      { text: ' and ' },
      { gameId: '7', text: '[#7]' },
    ]);
  });
  it('writes tag names in the colour that contrasts more', () => {
    expect(textOn('#facc15')).toBe('#000000');
    expect(textOn('#1e3a8a')).toBe('#ffffff');
    expect(textOn('red')).toBe('#ffffff');
  });
});
