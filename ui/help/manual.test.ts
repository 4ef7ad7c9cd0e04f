import { isValidElement, type ReactNode } from 'react';
import { Route } from 'react-router-dom';
import { describe, expect, it } from 'vitest';
import type { Tree } from '../core/i18n';
import { App } from '../shell/App';
import { buildSections, PENDING_SCREENS } from '../shell/nav';
import ar from '../../data/i18n/ar.json';
import ca from '../../data/i18n/ca.json';
import en from '../../data/i18n/en.json';
import es from '../../data/i18n/es.json';
import eu from '../../data/i18n/eu.json';
import pt from '../../data/i18n/pt.json';
import ru from '../../data/i18n/ru.json';
import zh from '../../data/i18n/zh.json';
import { helpPathFor, manualPlaceFor, ROUTE_SECTIONS } from './helpRoutes';
import { blockTexts, loadManual, MANUAL_LANGUAGES, manualLanguage, parseInline, type Manual } from './manual';

const manuals = Object.fromEntries(
  await Promise.all(MANUAL_LANGUAGES.map(async (l) => [l, await loadManual(l)] as const)),
) as Record<(typeof MANUAL_LANGUAGES)[number], Manual>;

const shape = (m: Manual) => m.chapters.map((c) => [c.id, c.sections.map((s) => s.id)]);
const sectionExists = (m: Manual, chapterId: string, sectionId?: string) => {
  const chapter = m.chapters.find((c) => c.id === chapterId);
  return !!chapter && (!sectionId || chapter.sections.some((s) => s.id === sectionId));
};

describe('the manual', () => {
  it.each(MANUAL_LANGUAGES)('%s has the same chapters and sections as English, none empty', (lang) => {
    const m = manuals[lang];
    expect(shape(m)).toEqual(shape(manuals.en));
    for (const c of m.chapters) {
      expect(c.title.trim() && c.summary.trim()).toBeTruthy();
      for (const s of c.sections) {
        expect(s.title.trim()).toBeTruthy();
        expect(s.blocks.length).toBeGreaterThan(0);
        for (const b of s.blocks) for (const text of blockTexts(b)) expect(text.trim()).not.toBe('');
      }
    }
  });

  it('keeps the fixed chapter order and lists the keys in the shortcuts chapter', () => {
    const order = [
      'start',
      'collections',
      'game',
      'reference',
      'training',
      'preparation',
      'coaching',
      'apps',
      'account',
      'shortcuts',
    ];
    const ids = manuals.en.chapters.map((c) => c.id);
    expect(ids.map((id) => order.indexOf(id))).toEqual(
      [...ids.map((id) => order.indexOf(id))].sort((a, b) => a - b),
    );
    expect(ids.every((id) => order.includes(id))).toBe(true);
    for (const lang of MANUAL_LANGUAGES) {
      const shortcuts = manuals[lang].chapters.find((c) => c.id === 'shortcuts')!;
      expect(shortcuts.sections.some((s) => s.blocks.some((b) => 'shortcuts' in b))).toBe(true);
    }
  });

  // A bold name is what the reader looks for on the screen: it must be a text the interface shows in
  // that language (key caps and signs aside), so a renamed button cannot leave the manual behind.
  const catalogues: Record<string, Tree> = { ar, ca, en, es, eu, pt, ru, zh };
  const texts = (tree: Tree): string[] =>
    Object.values(tree).flatMap((v) => (typeof v === 'string' ? [v.trim()] : texts(v)));
  it.each(MANUAL_LANGUAGES)('%s names only elements the interface shows', (lang) => {
    const shown = new Set(texts(catalogues[lang]!));
    const names = manuals[lang].chapters.flatMap((c) =>
      c.sections.flatMap((s) =>
        s.blocks
          .flatMap(blockTexts)
          .flatMap((t) => parseInline(t).flatMap((p) => ('bold' in p ? [p.bold] : []))),
      ),
    );
    expect(names.length).toBeGreaterThan(30);
    expect(names.filter((n) => /\p{L}/u.test(n) && !shown.has(n))).toEqual([]);
  });

  // In-app links lead to a place that exists: a built screen or a chapter of the manual.
  it.each(MANUAL_LANGUAGES)('%s links only to screens that exist', (lang) => {
    const m = manuals[lang];
    for (const c of m.chapters)
      for (const s of c.sections)
        for (const text of s.blocks.flatMap(blockTexts))
          for (const part of parseInline(text)) {
            if (!('link' in part) || !part.to) continue;
            const path = part.to.split(/[?#]/)[0]!;
            const chapter = /^\/help\/manual\/([^/]+)$/.exec(path)?.[1];
            if (chapter) expect(sectionExists(m, chapter), `${lang}: ${part.to}`).toBe(true);
            else expect(manualPlaceFor(path), `${lang}: ${part.to}`).not.toEqual({ chapterId: 'start' });
          }
  });
});

// The route patterns of the application, read from its own route tree (nested paths joined).
function routePatterns(node: ReactNode, parent = '', out: string[] = []): string[] {
  if (Array.isArray(node)) for (const child of node) routePatterns(child, parent, out);
  else if (isValidElement<{ path?: string; children?: ReactNode }>(node)) {
    const { path, children } = node.props;
    const here =
      node.type === Route && path ? (path.startsWith('/') || !parent ? path : `${parent}/${path}`) : parent;
    if (here !== parent) out.push(here);
    routePatterns(children, here, out);
  }
  return out;
}
const appRoutes = routePatterns(App());

// Routes with no screen of their own fall back to the start of the manual: the not-found page, the
// pages of screens still to come, and /cloud/:id, which only sends the user on to the game screen.
const WITHOUT_SECTION = ['*', '/cloud/:id', ...PENDING_SCREENS.map(([route]) => `${route}/*`)];

// A path that the pattern matches and no fixed segment of another route does.
const samplePath = (pattern: string) => pattern.replace(/:\w+/g, 'x1');
const sameShape = (pattern: string, route: string) => {
  const [a, b] = [pattern.split('?')[0]!.split('/'), route.split('/')];
  return a.length === b.length && a.every((seg, i) => seg === b[i] || b[i]!.startsWith(':'));
};

describe('the section of each screen', () => {
  it('exists in the manual for every route of the table', () => {
    for (const [pattern, place] of ROUTE_SECTIONS)
      expect(sectionExists(manuals.en, place.chapterId, place.sectionId), pattern).toBe(true);
  });

  it('is given explicitly for every screen of the application, and reached in table order', () => {
    expect(appRoutes).toEqual(expect.arrayContaining(WITHOUT_SECTION));
    for (const pattern of appRoutes.filter((r) => !WITHOUT_SECTION.includes(r))) {
      const entry = ROUTE_SECTIONS.find(([p]) => p === pattern);
      expect(entry, `${pattern} has no entry`).toBeDefined();
      expect(manualPlaceFor(samplePath(pattern)), pattern).toEqual(entry![1]);
    }
  });

  it('names only routes of the application, or fixed values of one', () => {
    for (const [pattern] of ROUTE_SECTIONS)
      expect(
        appRoutes.some((route) => sameShape(pattern, route)),
        pattern,
      ).toBe(true);
  });

  it('is given explicitly for every route of the navigation', () => {
    const routes = buildSections([{ id: '3', name: 'c' }], [{ id: '9', name: 'g' }]).flatMap((s) =>
      s.entries.flatMap((e) => (e.route ? [e.route.split('?')[0]!] : [])),
    );
    expect(routes.length).toBeGreaterThan(10);
    for (const route of routes) {
      expect(
        ROUTE_SECTIONS.some(([p]) => sameShape(route, p)),
        route,
      ).toBe(true);
      const place = manualPlaceFor(route);
      expect(sectionExists(manuals.en, place.chapterId, place.sectionId), route).toBe(true);
    }
  });

  it.each([
    ['/games/42', '/help/manual/game#moves'],
    ['/tables', '/help/manual/game#board'],
    ['/collections/7', '/help/manual/collections#gameList'],
    ['/collections/7/', '/help/manual/collections#gameList'],
    ['/', '/help/manual/collections#home'],
    ['/play', '/help/manual/training#play'],
    ['/training', '/help/manual/training#plan'],
    ['/training/goals', '/help/manual/training#goals'],
    ['/training/zones/white', '/help/manual/training#plan'],
    ['/repertoire', '/help/manual/training#tasks'],
    ['/review', '/help/manual/training#review'],
    ['/training/tactics/5', '/help/manual/training#drills'],
    ['/training/learn/17', '/help/manual/training#trainer'],
    ['/training/17', '/help/manual/training#trainer'],
    ['/directe/lichess/r1/3', '/help/manual/preparation#live'],
    ['/coach/students/4', '/help/manual/coaching#coach'],
    ['/shared/lesson/k3y', '/help/manual/training#lessons'],
    ['/shared/k3y', '/help/manual/collections#links'],
    ['/settings', '/help/manual/account#settings'],
    ['/settings?section=account', '/help/manual/account#settings'],
    ['/settings?section=engine', '/help/manual/account#engines'],
    ['/settings?x=1&section=conn#top', '/help/manual/apps#desktop'],
    ['/settings/x?section=engine', '/help/manual/start'],
    ['/register', '/help/manual/start#account'],
    ['/help/manual/shortcuts', '/help/manual/shortcuts'],
    ['/help/manual/game', '/help/manual/start#help'],
    ['/games', '/help/manual/start'],
    ['/nowhere/at/all', '/help/manual/start'],
  ])('%s → %s', (route, path) => {
    expect(helpPathFor(route)).toBe(path);
  });
});

describe('inline marks and the manual language', () => {
  const shown = (text: string) =>
    parseInline(text)
      .map((p) =>
        'text' in p ? p.text : 'bold' in p ? `<b>${p.bold}</b>` : p.to ? `<a ${p.to}>${p.link}</a>` : p.link,
      )
      .join('');
  it.each([
    ['[x](//host) and [y](https://a.b)', 'x and y'],
    ['see [settings](/settings?section=conn).', 'see <a /settings?section=conn>settings</a>.'],
    ['press **Save** now', 'press <b>Save</b> now'],
    ['a ** lone mark', 'a ** lone mark'],
  ])('%s', (text, expected) => {
    expect(shown(text)).toBe(expected);
  });

  it.each([
    ['ca', 'ca'],
    ['pt-BR', 'pt'],
    ['zh_Hans', 'zh'],
    ['AR', 'ar'],
    ['fr', 'en'],
    ['', 'en'],
  ])('%s reads the %s manual', (code, lang) => {
    expect(manualLanguage(code)).toBe(lang);
  });
});
