// The built-in manual: one module per language under data/manual, loaded when the help screen first
// shows it. Every language has the same chapters and sections, in the same order.
import { primarySubtag } from '../core/i18n';

export type Block =
  | { p: string }
  | { steps: string[] }
  | { list: string[] }
  | { tip: string }
  | { img: string; alt: string }
  | { video: string }
  | { shortcuts: true };

export interface Section {
  id: string;
  title: string;
  blocks: Block[];
}

export interface Chapter {
  id: string;
  title: string;
  summary: string;
  sections: Section[];
}

export interface Manual {
  chapters: Chapter[];
}

export const MANUAL_LANGUAGES = ['ca', 'es', 'en', 'ru', 'eu', 'pt', 'zh', 'ar'] as const;
export type ManualLanguage = (typeof MANUAL_LANGUAGES)[number];

const modules = import.meta.glob<{ default: Manual }>('../../data/manual/*/manual.json');

// The interface language's primary subtag when it has a manual, else English.
export function manualLanguage(code: string): ManualLanguage {
  const sub = primarySubtag(code);
  return (MANUAL_LANGUAGES as readonly string[]).includes(sub) ? (sub as ManualLanguage) : 'en';
}

const loaded = new Map<ManualLanguage, Promise<Manual>>();

export function loadManual(lang: ManualLanguage): Promise<Manual> {
  let pending = loaded.get(lang);
  if (!pending) {
    const load = modules[`../../data/manual/${lang}/manual.json`];
    if (!load) return Promise.reject(new Error(`no manual for ${lang}`));
    pending = load().then((m) => m.default);
    loaded.set(lang, pending);
  }
  return pending;
}

export type Inline = { text: string } | { bold: string } | { link: string; to: string | null };

// `**words**` names an element of the interface; `[label](/path)` links to a screen of the
// application, any other target shows only the label.
export function parseInline(text: string): Inline[] {
  const out: Inline[] = [];
  const mark = /\*\*(.+?)\*\*|\[([^\]]+)\]\(([^)\s]*)\)/g;
  let at = 0;
  for (let m = mark.exec(text); m; m = mark.exec(text)) {
    if (m.index > at) out.push({ text: text.slice(at, m.index) });
    if (m[1] !== undefined) out.push({ bold: m[1] });
    else out.push({ link: m[2]!, to: /^\/(?!\/)/.test(m[3]!) ? m[3]! : null });
    at = m.index + m[0].length;
  }
  if (at < text.length) out.push({ text: text.slice(at) });
  return out;
}

export const plainText = (text: string) =>
  parseInline(text)
    .map((i) => ('text' in i ? i.text : 'bold' in i ? i.bold : i.link))
    .join('');

export function blockTexts(block: Block): string[] {
  if ('p' in block) return [block.p];
  if ('tip' in block) return [block.tip];
  if ('steps' in block) return block.steps;
  if ('list' in block) return block.list;
  if ('img' in block) return [block.alt];
  return [];
}
