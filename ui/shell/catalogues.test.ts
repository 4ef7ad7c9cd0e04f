// Every text the code asks for exists in all eight catalogues, with the same placeholders.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { LABEL_KEYS } from '../desktop/nativeMenu';
import { LANGUAGE_CODES, PLURAL_SUFFIXES, pluralCategories, type Tree } from '../core/i18n';
import { PER_USER_KEYS } from '../core/userData';
import { ACCENT_PALETTES, BOARD_THEMES, FIGURINE_SETS, PIECE_SETS } from '../core/prefs';
import { BUILT_TEXT_PATHS as COLLECTION_TEXTS } from '../games/collections/texts';
import { BUILT_TEXT_PATHS as TRAINING_PLAN_TEXTS } from '../training/plan/texts';
import { BUILT_TEXT_PATHS as COACHING_TEXTS } from '../coaching/texts';
import { BUILT_TEXT_PATHS as ONBOARDING_TEXTS } from './onboarding/onboardingRules';
import { BUILT_TEXT_PATHS as TOUR_TEXTS } from './tour/tourRules';

const ui = resolve(__dirname, '..');
const catalogue = (lang: string) =>
  JSON.parse(readFileSync(resolve(ui, `../data/i18n/${lang}.json`), 'utf8')) as Tree;

function leaves(tree: Tree, prefix = ''): Map<string, string> {
  const out = new Map<string, string>();
  for (const [k, v] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${k}` : k;
    if (typeof v === 'string') out.set(path, v);
    else for (const [p, text] of leaves(v, path)) out.set(p, text);
  }
  return out;
}

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return name === 'chess' ? [] : sources(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

const pluralKey = new RegExp(`^(.*)_(${PLURAL_SUFFIXES.join('|')})$`);

// A catalogue's texts with each plural text folded into its base path and the categories it holds.
function shape(texts: Map<string, string>): { plain: Set<string>; plural: Map<string, string[]> } {
  const plain = new Set<string>();
  const plural = new Map<string, string[]>();
  for (const path of texts.keys()) {
    const m = pluralKey.exec(path);
    if (m) plural.set(m[1]!, [...(plural.get(m[1]!) ?? []), m[2]!]);
    else plain.add(path);
  }
  for (const [base, found] of plural)
    plural.set(
      base,
      PLURAL_SUFFIXES.filter((c) => found.includes(c)),
    );
  return { plain, plural };
}

const reference = leaves(catalogue('ca'));
const referenceShape = shape(reference);
const groups = new Set([...reference.keys()].map((k) => k.split('.')[0]!));

// Literal paths in the code whose first segment is a catalogue group.
function pathsInCode(): Set<string> {
  const found = new Set<string>();
  for (const file of [
    'core',
    'kit',
    'shell',
    'desktop',
    'start',
    'board',
    'notation',
    'games',
    'engines',
    'training',
    'coaching',
  ].flatMap((d) => sources(join(ui, d)))) {
    for (const m of readFileSync(file, 'utf8').matchAll(/['"`]([a-zA-Z]+(?:\.[A-Za-z0-9_-]+)+)['"`]/g)) {
      const path = m[1]!;
      // Prefixes the code completes with a value (`login.errors` + code, `prefs.mode_` + mode) are
      // covered by the built paths below.
      const prefix = path.endsWith('_') || [...reference.keys()].some((k) => k.startsWith(path + '.'));
      // Storage keys that look like paths are not texts.
      const storageKey = (PER_USER_KEYS as readonly string[]).includes(path);
      if (groups.has(path.split('.')[0]!) && !prefix && !storageKey) found.add(path);
    }
  }
  return found;
}

// Paths the code builds from a value.
const builtPaths = [
  ...LABEL_KEYS.map((k) => `nativeMenu.${k}`),
  ...['light', 'dark', 'system'].map((m) => `prefs.mode_${m}`),
  ...Object.keys(BOARD_THEMES).map((k) => `prefs.theme_${k}`),
  ...Object.keys(ACCENT_PALETTES).map((k) => `prefs.theme_${k}`),
  ...PIECE_SETS.map((k) => `prefs.pieces_${k}`),
  ...FIGURINE_SETS.map((k) => `prefs.figurines_${k}`),
  ...['san', 'figurine'].map((k) => `prefs.notation_${k}`),
  ...COLLECTION_TEXTS,
  ...TRAINING_PLAN_TEXTS,
  ...COACHING_TEXTS,
  ...ONBOARDING_TEXTS,
  ...TOUR_TEXTS,
];

const placeholders = (text: string) => [...text.matchAll(/\{\{\s*(\w+)/g)].map((m) => m[1]).sort();

describe('catalogues', () => {
  const used = [...pathsInCode(), ...builtPaths];

  it('finds the texts the code uses', () => {
    expect(used.length).toBeGreaterThan(150);
  });

  it.each(LANGUAGE_CODES)('%s has every text the code uses, and the same texts as Catalan', (lang) => {
    const texts = leaves(catalogue(lang));
    const { plain, plural } = shape(texts);
    expect(used.filter((p) => !plain.has(p) && !plural.has(p))).toEqual([]);
    expect([...referenceShape.plain].filter((p) => !plain.has(p))).toEqual([]);
    expect([...plain].filter((p) => !referenceShape.plain.has(p))).toEqual([]);
    expect([...plural.keys()].sort()).toEqual([...referenceShape.plural.keys()].sort());
  });

  it.each(LANGUAGE_CODES)('%s holds exactly the plural categories of its language', (lang) => {
    const needed = pluralCategories(lang).join();
    const wrong = [...shape(leaves(catalogue(lang))).plural].filter(([, found]) => found.join() !== needed);
    expect(wrong.map(([base, found]) => `${base}: ${found.join()}`)).toEqual([]);
  });

  // A plural form may leave the count out ("one game"); every other placeholder must stay.
  it.each(LANGUAGE_CODES)('%s keeps the placeholders of each Catalan text', (lang) => {
    const texts = leaves(catalogue(lang));
    const expected = (path: string) => {
      const m = pluralKey.exec(path);
      if (!m) return placeholders(reference.get(path) ?? '').join();
      return placeholders(reference.get(`${m[1]}_other`) ?? '')
        .filter((p) => p !== 'count')
        .join();
    };
    const actual = (path: string) => {
      const found = placeholders(texts.get(path)!);
      return (pluralKey.test(path) ? found.filter((p) => p !== 'count') : found).join();
    };
    const wrong = [...texts.keys()].filter((p) => actual(p) !== expected(p));
    expect(wrong).toEqual([]);
  });
});
