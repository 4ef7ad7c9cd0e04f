// Search in the manual: every word of the query must begin a word of a section (accents and case
// folded); sections whose title matches come first, then the others in manual order. Scripts written
// without spaces (Chinese) match anywhere in the text.
import { blockTexts, plainText, type Manual } from './manual';

export interface SearchHit {
  chapterId: string;
  sectionId: string;
  chapterTitle: string;
  title: string;
  // The text around the first match, with the matched part.
  snippet: { before: string; match: string; after: string } | null;
}

interface Folded {
  text: string;
  // Index in the original text of each folded character.
  origin: number[];
}

// Lower case without marks, character by character, so positions map back to the original.
export function fold(text: string): Folded {
  let out = '';
  const origin: number[] = [];
  let i = 0;
  for (const ch of text) {
    const f = ch.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
    for (let k = 0; k < f.length; k++) origin.push(i);
    out += f;
    i += ch.length;
  }
  return { text: out, origin };
}

const NO_SPACES = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}]/u;

export const queryWords = (query: string) =>
  fold(query)
    .text.split(/[^\p{L}\p{N}]+/u)
    .filter(Boolean);

// Where `word` begins a word of `folded` (or, for unspaced scripts, occurs anywhere), else -1.
function findWord(folded: string, word: string): number {
  if (NO_SPACES.test(word)) return folded.indexOf(word);
  for (let at = folded.indexOf(word); at >= 0; at = folded.indexOf(word, at + 1)) {
    if (at === 0 || !/[\p{L}\p{N}]/u.test(folded[at - 1]!)) return at;
  }
  return -1;
}

interface Entry {
  chapterId: string;
  sectionId: string;
  chapterTitle: string;
  title: string;
  foldedTitle: string;
  body: string;
  foldedBody: Folded;
}

export interface ManualIndex {
  entries: Entry[];
}

export function indexManual(manual: Manual): ManualIndex {
  const entries: Entry[] = [];
  for (const chapter of manual.chapters)
    for (const section of chapter.sections) {
      const body = section.blocks.flatMap(blockTexts).map(plainText).join(' ');
      entries.push({
        chapterId: chapter.id,
        sectionId: section.id,
        chapterTitle: chapter.title,
        title: section.title,
        foldedTitle: fold(`${chapter.title} ${section.title}`).text,
        body,
        foldedBody: fold(body),
      });
    }
  return { entries };
}

const SNIPPET_CONTEXT = 60;

function snippetAt(entry: Entry, foldedAt: number, foldedLength: number): SearchHit['snippet'] {
  const { origin } = entry.foldedBody;
  const start = origin[foldedAt]!;
  const lastChar = origin[foldedAt + foldedLength - 1]!;
  const end = lastChar + (entry.body.codePointAt(lastChar)! > 0xffff ? 2 : 1);
  let from = Math.max(0, start - SNIPPET_CONTEXT);
  let to = Math.min(entry.body.length, end + SNIPPET_CONTEXT);
  // Cut between words where there are spaces to cut at.
  const space = entry.body.indexOf(' ', from);
  if (from > 0 && space >= 0 && space < start) from = space + 1;
  const lastSpace = entry.body.lastIndexOf(' ', to);
  if (to < entry.body.length && lastSpace > end) to = lastSpace;
  return {
    before: (from > 0 ? '…' : '') + entry.body.slice(from, start),
    match: entry.body.slice(start, end),
    after: entry.body.slice(end, to) + (to < entry.body.length ? '…' : ''),
  };
}

export function searchManual(index: ManualIndex, query: string, limit = 20): SearchHit[] {
  const words = queryWords(query);
  if (words.length === 0) return [];
  const inTitle: SearchHit[] = [];
  const inBody: SearchHit[] = [];
  for (const e of index.entries) {
    const titleHits = words.every((w) => findWord(e.foldedTitle, w) >= 0);
    const bodyAt = words.map((w) => findWord(e.foldedBody.text, w));
    const everyWord = words.every((w, i) => bodyAt[i]! >= 0 || findWord(e.foldedTitle, w) >= 0);
    if (!everyWord) continue;
    const first = bodyAt.findIndex((at) => at >= 0);
    const hit: SearchHit = {
      chapterId: e.chapterId,
      sectionId: e.sectionId,
      chapterTitle: e.chapterTitle,
      title: e.title,
      snippet: first >= 0 ? snippetAt(e, bodyAt[first]!, words[first]!.length) : null,
    };
    (titleHits ? inTitle : inBody).push(hit);
  }
  return [...inTitle, ...inBody].slice(0, limit);
}
