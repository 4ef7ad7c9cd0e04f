// Localisation: eight catalogues built in, Catalan the reference and fallback. Texts are addressed by
// dotted paths, with {{name}} placeholders and plural suffixes chosen by Intl.PluralRules.
// A text that depends on a count is stored as `path_<category>` for exactly the categories its
// language's plural rules use (Russian one/few/many/other, Arabic zero/one/two/few/many/other, ...).
import { useSyncExternalStore } from 'react';
import ca from '../../data/i18n/ca.json';
import en from '../../data/i18n/en.json';
import es from '../../data/i18n/es.json';
import ru from '../../data/i18n/ru.json';
import pt from '../../data/i18n/pt.json';
import eu from '../../data/i18n/eu.json';
import zh from '../../data/i18n/zh.json';
import ar from '../../data/i18n/ar.json';
import { readKey, writeKey } from './storage';

export const LANGUAGES = [
  { code: 'ca', name: 'Català' },
  { code: 'es', name: 'Castellano' },
  { code: 'en', name: 'English' },
  { code: 'ru', name: 'Русский' },
  { code: 'eu', name: 'Euskara' },
  { code: 'pt', name: 'Português' },
  { code: 'zh', name: '中文' },
  { code: 'ar', name: 'العربية' },
] as const;
export type Language = (typeof LANGUAGES)[number]['code'];
export const LANGUAGE_CODES: readonly string[] = LANGUAGES.map((l) => l.code);

export type Tree = { [key: string]: string | Tree };
const catalogues: Record<string, Tree> = { ca, en, es, ru, pt, eu, zh, ar };

export function isLanguage(code: unknown): code is Language {
  return typeof code === 'string' && LANGUAGE_CODES.includes(code);
}

export function primarySubtag(code: string | null | undefined): string {
  return (code ?? '').split(/[-_]/)[0]!.toLowerCase();
}

// First an exact code, then a primary subtag, else Catalan.
export function chooseLanguage(stored: string | null, preferred: readonly string[]): Language {
  const candidates = [stored, ...preferred].filter((c): c is string => !!c);
  const exact = candidates.find(isLanguage);
  if (exact) return exact;
  const sub = candidates.map(primarySubtag).find(isLanguage);
  return sub ?? 'ca';
}

let current: Language = 'ca';
const listeners = new Set<() => void>();

export function currentLanguage(): Language {
  return current;
}

export function applyDocumentLanguage(code: string): void {
  const root = globalThis.document?.documentElement;
  if (!root) return;
  root.lang = primarySubtag(code) || 'ca';
  root.dir = primarySubtag(code) === 'ar' ? 'rtl' : 'ltr';
}

export function setLanguage(code: string): void {
  const next = isLanguage(code)
    ? code
    : isLanguage(primarySubtag(code))
      ? (primarySubtag(code) as Language)
      : 'ca';
  writeKey('i18nextLng', next);
  applyDocumentLanguage(next);
  if (next === current) return;
  current = next;
  for (const l of listeners) l();
}

export function initLanguage(): Language {
  current = chooseLanguage(readKey('i18nextLng'), globalThis.navigator?.languages ?? []);
  writeKey('i18nextLng', current);
  applyDocumentLanguage(current);
  return current;
}

export function onLanguageChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function lookup(tree: Tree | undefined, path: string): string | undefined {
  let node: string | Tree | undefined = tree;
  for (const part of path.split('.')) {
    if (!node || typeof node === 'string') return undefined;
    node = node[part];
  }
  return typeof node === 'string' ? node : undefined;
}

const pluralRules = new Map<string, Intl.PluralRules>();
function rulesOf(lang: string): Intl.PluralRules {
  let rules = pluralRules.get(lang);
  if (!rules) pluralRules.set(lang, (rules = new Intl.PluralRules(lang)));
  return rules;
}

export function pluralCategory(lang: string, count: number): Intl.LDMLPluralRule {
  return rulesOf(lang).select(count);
}

export const PLURAL_SUFFIXES = ['zero', 'one', 'two', 'few', 'many', 'other'] as const;

// The categories a catalogue of this language must hold for each plural text, in suffix order.
export function pluralCategories(lang: string): Intl.LDMLPluralRule[] {
  const used = rulesOf(lang).resolvedOptions().pluralCategories;
  return PLURAL_SUFFIXES.filter((c) => used.includes(c));
}

const numberFormats = new Map<string, Intl.NumberFormat>();
// Whole numbers: digit grouping always, no fraction digits; a language the platform lacks uses Catalan's.
export function formatNumber(n: number, lang: string = current): string {
  let f = numberFormats.get(lang);
  if (!f) {
    const locale = Intl.NumberFormat.supportedLocalesOf([lang]).length ? lang : 'ca';
    f = new Intl.NumberFormat(locale, {
      maximumFractionDigits: 0,
      useGrouping: 'always' as unknown as boolean,
    });
    numberFormats.set(lang, f);
  }
  return f.format(n);
}

export function formatDateTime(date: Date, lang: string = current): string {
  return new Intl.DateTimeFormat(lang, { dateStyle: 'short', timeStyle: 'short' }).format(date);
}

export type Values = Record<string, string | number | null | undefined>;

function fill(text: string, values: Values | undefined, lang: string): string {
  if (!values) return text;
  return text.replace(/\{\{\s*(\w+)\s*(?:,\s*([^}]+?))?\s*\}\}/g, (whole, name: string, format?: string) => {
    const v = values[name];
    if (v === undefined || v === null) return whole;
    if (format && typeof v === 'number') {
      if (/useGrouping:\s*always/.test(format)) return formatNumber(v, lang);
      if (format.startsWith('number')) return new Intl.NumberFormat(lang).format(v);
    }
    return String(v);
  });
}

function resolve(
  from: Record<string, Tree>,
  lang: string,
  path: string,
  count: number | undefined,
): string | undefined {
  const tree = from[lang];
  if (typeof count === 'number') {
    const found = lookup(tree, `${path}_${pluralCategory(lang, count)}`) ?? lookup(tree, `${path}_other`);
    if (found !== undefined) return found;
  }
  return lookup(tree, path);
}

// A missing text comes back as its own path; screens rely on that to test whether a text exists.
export function translateIn(from: Record<string, Tree>, lang: string, path: string, values?: Values): string {
  const count = typeof values?.count === 'number' ? values.count : undefined;
  const hit = resolve(from, lang, path, count);
  if (hit !== undefined) return fill(hit, values, lang);
  const fallback = resolve(from, 'ca', path, count);
  return fallback !== undefined ? fill(fallback, values, 'ca') : path;
}

export function translate(lang: string, path: string, values?: Values): string {
  return translateIn(catalogues, lang, path, values);
}

export function t(path: string, values?: Values): string {
  return translate(current, path, values);
}

export function hasText(path: string): boolean {
  return t(path) !== path;
}

export function useLanguage(): Language {
  return useSyncExternalStore(onLanguageChange, currentLanguage, currentLanguage);
}

// Redraws the caller whenever the language changes.
export function useT(): typeof t {
  useLanguage();
  return t;
}
