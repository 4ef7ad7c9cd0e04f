import { describe, expect, it } from 'vitest';
import { chooseLanguage, formatNumber, pluralCategory, translate, translateIn } from './i18n';

describe('choosing the language', () => {
  it.each([
    [null, ['en-GB', 'fr'], 'en'],
    [null, ['fr'], 'ca'],
    ['pt-BR', ['en'], 'en'],
    ['pt-BR', ['fr'], 'pt'],
    [null, ['fr', 'es-MX'], 'es'],
    ['de', ['ru', 'en'], 'ru'],
    [null, [], 'ca'],
  ])('stored %s, preferred %j → %s', (stored, preferred, expected) => {
    expect(chooseLanguage(stored, preferred)).toBe(expected);
  });
});

describe('plural categories', () => {
  it.each([
    ['ru', 1, 'one'],
    ['ru', 3, 'few'],
    ['ru', 5, 'many'],
    ['ru', 21, 'one'],
    ['ru', 1.5, 'other'],
    ['ar', 0, 'zero'],
    ['ar', 1, 'one'],
    ['ar', 2, 'two'],
    ['ar', 5, 'few'],
    ['ar', 11, 'many'],
    ['ar', 100, 'other'],
    ['zh', 1, 'other'],
  ])('%s %d → %s', (lang, n, category) => {
    expect(pluralCategory(lang, n)).toBe(category);
  });
});

describe('looking up texts', () => {
  it('fills placeholders and falls back to Catalan, then to the path', () => {
    expect(translate('en', 'desktopUpdate.available', { version: '2.1' })).toBe('Version 2.1 is available');
    expect(translate('xx', 'common.cancel')).toBe('Cancel·la');
    expect(translate('eu', 'no.such.text')).toBe('no.such.text');
  });

  it('picks the plural key of the language, then _other, then Catalan', () => {
    const books = {
      ca: { n: { games_one: '{{count}} partida', games_other: '{{count}} partides' } },
      ru: {
        n: { games_one: '{{count}} партия', games_few: '{{count}} партии', games_many: '{{count}} партий' },
      },
      ar: { n: { games_zero: 'لا مباريات', games_two: 'مباراتان', games_other: '{{count}} مباراة' } },
    };
    expect(translateIn(books, 'ru', 'n.games', { count: 22 })).toBe('22 партии');
    expect(translateIn(books, 'ru', 'n.games', { count: 25 })).toBe('25 партий');
    expect(translateIn(books, 'ru', 'n.games', { count: 1.5 })).toBe('1.5 partides');
    expect(translateIn(books, 'ar', 'n.games', { count: 0 })).toBe('لا مباريات');
    expect(translateIn(books, 'ar', 'n.games', { count: 2 })).toBe('مباراتان');
    expect(translateIn(books, 'ar', 'n.games', { count: 3 })).toBe('3 مباراة');
  });

  it('groups digits always', () => {
    expect(formatNumber(1000, 'en')).toBe('1,000');
    expect(formatNumber(2.6, 'en')).toBe('3');
    expect(
      translateIn({ en: { n: '{{count, number(useGrouping: always)}} games' } }, 'en', 'n', { count: 1000 }),
    ).toBe('1,000 games');
  });
});
