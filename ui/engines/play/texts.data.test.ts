// The practice theme texts: every theme has a title and a strategy hint in each interface language,
// and nothing is left untranslated or misplaced.
import { describe, expect, it } from 'vitest';
import positions from '../../../data/practice/positions.json';
import texts from '../../../data/practice/texts.json';
import { LANGUAGE_CODES } from '../../core/i18n';

type ThemeTexts = Record<string, Record<string, { title: string; hint: string }>>;
const TEXTS = texts as ThemeTexts;

// The theme keys in catalogue order, by category.
const THEME_KEYS = [
  'full_game',
  ...['kq_k', 'kr_k', 'k2r_k', 'k2b_k', 'kbn_k', 'kq_kr', 'kq_kn', 'kq_kb', 'kr_kb', 'kr_kn'],
  ...['kp_win', 'kp_draw', 'kp_rook', 'square', 'outside', 'protected', 'breakthrough', 'zugzwang'],
  ...['majority', 'king_activity', 'kpp_kp', 'spare_tempi', 'pawn_race'],
  ...['lucena', 'philidor', 'vancura', 'r_vs_p', 'r_behind', 'cutoff', 'r_2p', 'r_extra', 'r_2v1'],
  ...['r_3v2', 'r_4v3', 'r_outside', 'r_seventh', 'r_active'],
  ...['wrong_bishop', 'n_vs_p', 'b_vs_n', 'opp_bishops', 'n_extra', 'ocb_attack', 'bp_k', 'np_k'],
  ...['n_vs_bad_b', 'r_vs_minor', 'same_bishops'],
  ...['q_vs_p', 'q_vs_p_draw', 'q_extra', 'q_vs_rp', 'q_perpetual'],
  ...['iqp', 'vs_iqp', 'carlsbad', 'kid', 'maroczy', 'hedgehog', 'french_chain', 'opposite_castling'],
  ...['stonewall', 'benoni', 'london', 'hanging', 'ruy_closed', 'caro_advance', 'grunfeld_center'],
  ...['catalan', 'nimzo_doubled', 'sveshnikov', 'berlin', 'scheveningen', 'meran', 'leningrad'],
  ...['pirc_austrian', 'benko', 'colle', 'kia', 'reversed_sicilian'],
];

// Languages whose texts must be written in their own script, not left in Latin letters.
const SCRIPTS: Record<string, RegExp> = {
  ru: /\p{Script=Cyrillic}/u,
  zh: /\p{Script=Han}/u,
  ar: /\p{Script=Arabic}/u,
};

describe('practice theme texts', () => {
  it('cover exactly the catalogue themes, in catalogue order', () => {
    expect(THEME_KEYS).toHaveLength(81);
    expect(Object.keys(TEXTS)).toEqual(THEME_KEYS);
  });

  it('name every theme of the positions data, which keeps the same order', () => {
    const themes = positions.themes.map((t) => t.id);
    expect(themes.filter((id) => !TEXTS[id])).toEqual([]);
    expect(themes).toEqual(THEME_KEYS.filter((key) => themes.includes(key)));
  });

  it.each(THEME_KEYS)('%s has a title and a hint in every language and nothing else', (key) => {
    expect(Object.keys(TEXTS[key] ?? {}).sort()).toEqual([...LANGUAGE_CODES].sort());
    for (const [lang, text] of Object.entries(TEXTS[key] ?? {})) {
      expect(Object.keys(text).sort(), `${key}.${lang}`).toEqual(['hint', 'title']);
      expect(text.title.trim(), `${key}.${lang}.title`).not.toBe('');
      expect(text.hint.trim(), `${key}.${lang}.hint`).not.toBe('');
      expect(text.title, `${key}.${lang}.title`).toBe(text.title.trim());
    }
  });

  it.each([
    ['full_game', 'Full game'],
    ['kq_k', 'Queen and king mate'],
    ['kbn_k', 'Bishop and knight mate'],
    ['kr_kb', 'Rook against bishop (defence)'],
    ['kp_draw', 'King and pawn vs king: draw'],
    ['iqp', "Playing with the isolated queen's pawn"],
  ])('%s is called "%s" in English', (key, title) => {
    expect(TEXTS[key]?.en?.title).toBe(title);
  });

  // What the telling themes must teach; the opposition themes are found by searching for it.
  it.each<[string, string[]]>([
    ['kq_k', ["knight's move", 'stalemate']],
    ['kbn_k', ["bishop's colour", '50 moves']],
    ['kr_kb', ['corner of the opposite colour']],
    ['kp_win', ['opposition']],
    ['kp_draw', ['in front of the pawn', 'opposition']],
    ['zugzwang', ['opposition']],
    ['spare_tempi', ['opposition']],
    ['square', ['queening square']],
    ['iqp', ['d4-d5', 'avoid exchanges']],
  ])('the English hint of %s tells %j', (key, phrases) => {
    const hint = TEXTS[key]?.en?.hint.toLowerCase() ?? '';
    for (const phrase of phrases) expect(hint).toContain(phrase);
  });

  it.each(LANGUAGE_CODES)('%s gives every theme its own title and a hint of its own', (lang) => {
    const titles = THEME_KEYS.map((key) => TEXTS[key]?.[lang]?.title.toLowerCase());
    expect(titles.filter((t, i) => titles.indexOf(t) !== i)).toEqual([]);
    if (lang === 'en') return;
    const copied = THEME_KEYS.filter((key) => TEXTS[key]?.[lang]?.hint === TEXTS[key]?.en?.hint);
    expect(copied, 'hints left in English').toEqual([]);
    const script = SCRIPTS[lang];
    if (script) {
      const foreign = THEME_KEYS.filter(
        (key) => !script.test(`${TEXTS[key]?.[lang]?.title}${TEXTS[key]?.[lang]?.hint}`),
      );
      expect(foreign, `texts not written in the ${lang} script`).toEqual([]);
    }
  });
});
