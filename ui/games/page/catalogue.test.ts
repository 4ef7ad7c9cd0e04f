// Every text the game page, the board, the move list and the engine panel ask for exists in all
// eight catalogues, including the paths they build from their tables.
import { readFileSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { LANGUAGE_CODES, type Tree } from '../../core/i18n';
import { EVALUATION_GROUPS, NAMED_SYMBOLS } from '../../notation/symbols';
import { CONTEMPT_CHOICES } from '../../engines/panel/slotRules';
import { EXERCISE_CATEGORIES } from '../../engines/exercise/exerciseRules';
import { SPEEDS } from './actions/headerFields';
import { REVIEW_SECTIONS } from './actions/selfReviewItems';
import { COMMENT_COLOURS } from '../../notation/editors';

const games = resolve(__dirname, '..');
const lookup = (tree: Tree, path: string): string | undefined => {
  let node: string | Tree | undefined = tree;
  for (const part of path.split('.')) node = typeof node === 'object' ? node[part] : undefined;
  return typeof node === 'string' ? node : undefined;
};

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory()
      ? sources(join(dir, e.name))
      : /\.tsx?$/.test(e.name) && !/\.test\./.test(e.name)
        ? [join(dir, e.name)]
        : [],
  );
}

const literal = new Set<string>();
const folders = [
  join(games, 'page'),
  ...['board', 'notation', 'engines/panel'].map((d) => join(games, '..', d)),
];
for (const file of folders.flatMap(sources))
  for (const m of readFileSync(file, 'utf8').matchAll(
    /['"`]((?:game|engines)\.[A-Za-z][A-Za-z0-9_.]*[A-Za-z0-9_])['"`]/g,
  ))
    literal.add(m[1]!);

const built = [
  ...NAMED_SYMBOLS.map((c) => `game.nag.${c}`),
  ...EVALUATION_GROUPS.map((g) => `game.annotation.${g.key}`),
  ...SPEEDS.map((s) => `game.speed.${s}`),
  ...COMMENT_COLOURS.map(([name]) => `game.commentColor.${name}`),
  ...['queen', 'rook', 'bishop', 'knight'].map((p) => `game.board.piece_${p}`),
  ...EXERCISE_CATEGORIES.map((c) => `game.exercise.category_${c}`),
  ...CONTEMPT_CHOICES.map((c) => `engines.contempt.${c}`),
  ...['white', 'black'].map((side) => `engines.threat.${side}ToMove`),
  ...['wasm', 'server', 'local', 'external'].map((kind) => `engines.where.${kind}`),
  ...[0, 1, 2, 3].map((level) => `engines.playability.level${level}`),
  ...REVIEW_SECTIONS.flatMap((s) => [
    `game.selfReview.sections.${s.id}`,
    ...s.items.flatMap((i) => [
      `game.selfReview.items.${s.id}.${i.id}.q`,
      ...(i.hint ? [`game.selfReview.items.${s.id}.${i.id}.h`] : []),
      ...(i.kind === 'text' ? [] : i.options.map((o) => `game.selfReview.options.${o}`)),
    ]),
  ]),
];

describe('game page texts', () => {
  it.each(LANGUAGE_CODES)('are all in the %s catalogue', (lang) => {
    const catalogue = JSON.parse(
      readFileSync(resolve(games, `../../data/i18n/${lang}.json`), 'utf8'),
    ) as Tree;
    const missing = [...literal, ...built].filter(
      (path) => lookup(catalogue, path) === undefined && lookup(catalogue, `${path}_other`) === undefined,
    );
    expect(missing).toEqual([]);
  });
});
