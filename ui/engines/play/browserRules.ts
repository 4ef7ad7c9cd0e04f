// What the practice browser shows: the stored filters, the accent-free search, the sections with their
// cards, the goal warning and the progress marks. Pure: the positions and the texts come in as data.
import { readJson, writeKey } from '../../core/storage';
import {
  PRACTICE_CATEGORIES,
  PRACTICE_LEVELS,
  type PracticeCategory,
  type PracticePosition,
  type ThemeText,
} from './catalogue';

export interface PracticeView {
  cat: 'all' | PracticeCategory;
  /** 1 to 5, or 0 for every level. */
  level: number;
}

export const PRACTICE_VIEW_KEY = 'vkPracticeView';

/** The stored filters; each member that is not one the browser offers reads as "all". */
export function cleanPracticeView(stored: unknown): PracticeView {
  const v = stored && typeof stored === 'object' ? (stored as Record<string, unknown>) : {};
  const cat = PRACTICE_CATEGORIES.find((c) => c === v.cat) ?? 'all';
  const level = PRACTICE_LEVELS.find((l) => l === v.level) ?? 0;
  return { cat, level };
}

export function readPracticeView(): PracticeView {
  return cleanPracticeView(readJson(PRACTICE_VIEW_KEY, 'session'));
}

export function storePracticeView(view: PracticeView): void {
  writeKey(PRACTICE_VIEW_KEY, JSON.stringify(cleanPracticeView(view)), 'session');
}

/** Lower case with the accents decomposed away, so "oposicion" finds "Oposición". */
export function foldForSearch(text: string): string {
  return text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}

export interface Card {
  position: PracticePosition;
  /** The goal differs from the first card shown in its section. */
  goalStandsOut: boolean;
}

export interface Section {
  theme: string;
  category: PracticeCategory;
  text: ThemeText;
  /** Every position of the theme, whatever the filters leave. */
  count: number;
  cards: Card[];
}

/** One section per theme, in catalogue order, holding the positions the filters and the search keep. */
export function browserSections(
  positions: readonly PracticePosition[],
  textOf: (theme: string) => ThemeText,
  view: PracticeView,
  search: string,
): Section[] {
  const needle = foldForSearch(search.trim());
  const byTheme = new Map<string, PracticePosition[]>();
  for (const p of positions) {
    const list = byTheme.get(p.theme);
    if (list) list.push(p);
    else byTheme.set(p.theme, [p]);
  }
  const sections: Section[] = [];
  for (const [theme, all] of byTheme) {
    const category = all[0]!.category;
    if (view.cat !== 'all' && category !== view.cat) continue;
    const text = textOf(theme);
    if (needle && !foldForSearch(text.title).includes(needle) && !foldForSearch(text.hint).includes(needle))
      continue;
    const kept = view.level ? all.filter((p) => p.level === view.level) : all;
    if (!kept.length) continue;
    const firstGoal = kept[0]!.goal;
    sections.push({
      theme,
      category,
      text,
      count: all.length,
      cards: kept.map((position) => ({ position, goalStandsOut: position.goal !== firstGoal })),
    });
  }
  return sections;
}

// ---- progress marks ----

export type ProgressMark = 'reached' | 'finished';

/** ✓ for a position whose goal was reached, • for a finished position that only asks to play the plan. */
export function progressMark(position: PracticePosition, done: ReadonlySet<string>): ProgressMark | null {
  if (!done.has(position.id)) return null;
  return position.goal === 'play' ? 'finished' : 'reached';
}

/** The list of marked positions after a finished game; the same list when nothing changes. The full
 * game is not a set position and is never marked. */
export function withProgress(
  done: readonly string[],
  position: PracticePosition,
  goalReached: boolean,
): readonly string[] {
  if (position.category === 'game' || done.includes(position.id)) return done;
  if (position.goal !== 'play' && !goalReached) return done;
  return [...done, position.id];
}
