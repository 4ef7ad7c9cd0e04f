import { describe, expect, it } from 'vitest';
import { loadManual, type Manual } from './manual';
import { fold, indexManual, searchManual } from './manualSearch';

const fixture: Manual = {
  chapters: [
    {
      id: 'game',
      title: 'The game screen',
      summary: '',
      sections: [
        {
          id: 'comments',
          title: 'Comments',
          blocks: [{ p: 'Press **Ctrl+A** to write a comment on the move.' }],
        },
        {
          id: 'engine',
          title: 'Engine panel',
          blocks: [
            {
              p: 'Open the panel to study the position with one or more engines. Each engine draws its best move as an arrow. Comments can be pasted too.',
            },
          ],
        },
        { id: 'analisi', title: 'Anàlisi', blocks: [{ list: ['Una fletxa per motor, de color.'] }] },
        { id: 'zh', title: '引擎', blocks: [{ p: '每个引擎用箭头画出最佳着法。' }] },
      ],
    },
  ],
};
const index = indexManual(fixture);
const ids = (q: string) => searchManual(index, q).map((h) => h.sectionId);

describe('manual search', () => {
  it.each([
    ['comment', ['comments', 'engine']], // title first, then the body match
    ['COMM', ['comments', 'engine']],
    ['anal', ['analisi']], // accents folded in the text
    ['fletxà', ['analisi']], // and in the query
    ['omment', []], // prefixes of words only
    ['arrow best', ['engine']], // every word must match
    ['arrow zebra', []],
    ['箭头', ['zh']], // unspaced scripts match inside the text
    ['   ', []],
    ['game comments', ['comments', 'engine']], // the chapter title counts as title
  ])('%s → %j', (query, expected) => {
    expect(ids(query)).toEqual(expected);
  });

  it('gives the text around the first match, cut with ellipses', () => {
    const [hit] = searchManual(index, 'arrow');
    expect(hit!.snippet).toEqual({
      before: '…one or more engines. Each engine draws its best move as an ',
      match: 'arrow',
      after: '. Comments can be pasted too.',
    });
    // the match is shown as written, with its accents
    expect(searchManual(index, 'fletxa')[0]!.snippet!.match).toBe('fletxa');
    expect(searchManual(index, 'anal')[0]!.snippet).toBeNull();
    expect(searchManual(index, 'ctrl')[0]!.snippet).toEqual({
      before: 'Press ',
      match: 'Ctrl',
      after: '+A to write a comment on the move.',
    });
  });

  it('folds character by character so that positions map back', () => {
    const f = fold('Ànàlisi');
    expect(f.text).toBe('analisi');
    expect(f.origin).toEqual([0, 1, 2, 3, 4, 5, 6]);
  });

  it.each([
    ['en', 'arrow', 'engine'],
    ['ca', 'fletx', 'engine'],
    ['es', 'anális', 'help'],
    ['ru', 'стрелк', 'engine'],
  ])('finds "%s" %s in the real manual', async (lang, query, section) => {
    const manual = await loadManual(lang as 'en');
    expect(searchManual(indexManual(manual), query).map((h) => h.sectionId)).toContain(section);
  });
});
