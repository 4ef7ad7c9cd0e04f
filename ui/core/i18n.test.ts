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

// One real plural text of each catalogue over counts that land in every category of its language.
describe('plural texts in the catalogues', () => {
  const moves: [string, number, string][] = [
    ['ca', 1, '1 jugada'],
    ['ca', 2, '2 jugades'],
    ['ca', 0, '0 jugades'],
    ['ca', 1000000, '1000000 de jugades'],
    ['es', 1, '1 jugada'],
    ['es', 7, '7 jugadas'],
    ['es', 1000000, '1000000 de jugadas'],
    ['en', 1, '1 move'],
    ['en', 0, '0 moves'],
    ['en', 21, '21 moves'],
    ['pt', 0, '0 lance'],
    ['pt', 1, '1 lance'],
    ['pt', 2, '2 lances'],
    ['pt', 1000000, '1000000 de lances'],
    ['eu', 1, 'Jokaldi 1'],
    ['eu', 4, '4 jokaldi'],
    ['zh', 1, '1 回合'],
    ['zh', 5, '5 回合'],
    ['ru', 1, '1 ход'],
    ['ru', 21, '21 ход'],
    ['ru', 3, '3 хода'],
    ['ru', 22, '22 хода'],
    ['ru', 5, '5 ходов'],
    ['ru', 11, '11 ходов'],
    ['ru', 100, '100 ходов'],
    ['ru', 1.5, '1.5 хода'],
    ['ar', 0, 'لا نقلات'],
    ['ar', 1, 'نقلة واحدة'],
    ['ar', 2, 'نقلتان'],
    ['ar', 3, '3 نقلات'],
    ['ar', 10, '10 نقلات'],
    ['ar', 11, '11 نقلة'],
    ['ar', 99, '99 نقلة'],
    ['ar', 100, '100 نقلة'],
  ];
  it.each(moves)('%s, %d moves → %s', (lang, count, text) => {
    expect(translate(lang, 'game.history.moves', { count })).toBe(text);
  });

  it.each([
    ['ru', 2, '2 партии скопированы в «A».'],
    ['ru', 25, '25 партий скопировано в «A».'],
    ['ar', 2, 'نُسخت مباراتان إلى «A».'],
    ['ca', 1, 'S’ha copiat 1 partida a «A».'],
    ['en', 1, '1 game copied to «A».'],
  ])('%s copies %d games: %s', (lang, count, text) => {
    expect(translate(lang, 'bulk.copyDone', { count, name: 'A' })).toBe(text);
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
