import { describe, expect, it } from 'vitest';
import type { Collection } from '../../../core/api/collections';
import type { GameRecord } from '../../../core/chess';
import {
  knownRepertoire,
  modelSaveOf,
  modelTargets,
  saveFor,
  straightTarget,
  type ModelSave,
  type ModelTarget,
} from './modelGames';

const coll = (id: string, name: string, more: Partial<Collection> = {}): Collection => ({
  id,
  name,
  role: 'admin',
  ...more,
});
const game = (id: string, databaseId: string | null, more: Partial<GameRecord> = {}): GameRecord => ({
  id,
  databaseId,
  ...more,
});

const repWithModel = coll('1', 'Najdorf', { isRepertoireBlack: true, modelDatabaseId: '2' });
const repModel = coll('2', 'Najdorf · Model games', { isModel: true });
const repWithout = coll('3', 'London', { isRepertoireWhite: true });
const repOfOther = coll('4', 'Shared Caro', { isRepertoireBlack: true, role: 'reader' });
const otherModel = coll('5', 'Classics', { isModel: true, role: 'editor' });
const readOnlyModel = coll('6', 'Their models', { isModel: true, role: 'reader' });
const reference = coll('7', 'Reference', { isReference: true });
const readOnlyPlain = coll('8', 'Club archive', { role: 'reader' });
const historyCopies = coll('9', 'History 2026', { isModel: true, historyYear: 2026 });
const all = [
  repWithModel,
  repModel,
  repWithout,
  repOfOther,
  otherModel,
  readOnlyModel,
  reference,
  readOnlyPlain,
  historyCopies,
];

const summary = (targets: ModelTarget[]) =>
  targets.map(
    (x) =>
      `${x.kind}:${x.kind === 'create' ? x.repertoireId : x.collectionId}${x.disabled ? ' (disabled)' : ''}`,
  );

describe('where a game can be kept among model games', () => {
  it.each<[string, GameRecord, GameRecord | null, string[]]>([
    [
      'beside a game of a repertoire with model games: those, the main collection, the other model games',
      game('orvel:1', null),
      game('10', '1'),
      ['linked:2', 'main:1', 'model:5'],
    ],
    [
      'beside a game of a repertoire without: create them (admin), the main collection',
      game('orvel:1', null),
      game('11', '3'),
      ['create:3', 'main:3', 'model:2', 'model:5'],
    ],
    [
      "beside a game of someone else's repertoire: creating is not theirs, nor writing to it",
      game('orvel:1', null),
      game('12', '4'),
      ['create:4 (disabled)', 'main:4 (disabled)', 'model:2', 'model:5'],
    ],
    [
      'beside a game of a read-only collection that is no repertoire',
      game('orvel:1', null),
      game('13', '8'),
      ['main:8 (disabled)', 'model:2', 'model:5'],
    ],
    [
      'a game on its own: the model games where the user writes',
      game('20', '7'),
      null,
      ['model:2', 'model:5'],
    ],
    ['a game of a model-games collection: not into its own one', game('21', '5'), null, ['model:2']],
    ['a main game is not its own main game', game('22', '7'), game('22', '7'), ['model:2', 'model:5']],
  ])('%s', (_what, g, main, expected) => {
    expect(summary(modelTargets(g, main, all))).toEqual(expected);
  });

  it.each<[string, ModelTarget[], string | null]>([
    [
      'exactly one model-games collection: straight there',
      [{ kind: 'model', collectionId: '5', name: 'Classics', disabled: false }],
      '5',
    ],
    [
      'creating is always asked',
      [{ kind: 'create', repertoireId: '3', name: 'London', disabled: false }],
      null,
    ],
    [
      'a disabled one is no target',
      [{ kind: 'main', collectionId: '8', name: 'Club', disabled: true }],
      null,
    ],
    [
      'two targets: the user chooses',
      [
        { kind: 'model', collectionId: '5', name: 'Classics', disabled: false },
        { kind: 'model', collectionId: '2', name: 'Najdorf', disabled: false },
      ],
      null,
    ],
  ])('%s', (_what, targets, straight) => {
    const only = straightTarget(targets);
    expect(only && only.kind !== 'create' ? only.collectionId : null).toBe(straight);
  });

  it('a game of a repertoire is saved into its own model games at once', () => {
    expect(knownRepertoire(game('30', '1', { isRepertoireBlack: true }))).toBe('1');
    expect(knownRepertoire(game('31', '7', { isReference: true }))).toBeNull();
    expect(knownRepertoire(game('orvel:2', null, { isRepertoireWhite: true }))).toBeNull();
  });

  it('linked and new model games are saved for their repertoire, others copied to the collection', () => {
    const [linked, main] = modelTargets(game('orvel:1', null), game('10', '1'), all);
    expect(saveFor(linked!)).toEqual({ kind: 'repertoire', repertoireId: '1' });
    expect(saveFor(main!)).toEqual({ kind: 'collection', collectionId: '1' });
    const [create] = modelTargets(game('orvel:1', null), game('11', '3'), all);
    expect(saveFor(create!)).toEqual({ kind: 'repertoire', repertoireId: '3' });
  });

  // The menu's entry: the repertoire known from the game or from the page's task goes straight to
  // its model games, as the task's own button does; otherwise one target at once or the chooser.
  const shown = (m: ModelSave) =>
    !m
      ? 'none'
      : m.kind === 'choose'
        ? `choose ${summary(m.targets).join(', ')}`
        : `${JSON.stringify(m.save)}${m.forRepertoire ? ' (repertoire)' : ''}`;
  it.each<[string, GameRecord, string | null, readonly Collection[], string]>([
    [
      'a repertoire game, with a task too',
      game('30', '1', { isRepertoireBlack: true }),
      '77',
      all,
      '{"kind":"repertoire","repertoireId":"1"} (repertoire)',
    ],
    [
      "a task's imported game: the task's repertoire, no chooser",
      game('40', '8'),
      '77',
      all,
      '{"kind":"task","taskId":"77"} (repertoire)',
    ],
    [
      "a task's game with no model games anywhere: still the task's",
      game('40', '8'),
      '77',
      [readOnlyPlain],
      '{"kind":"task","taskId":"77"} (repertoire)',
    ],
    ['without a task, two model games: the chooser', game('40', '8'), null, all, 'choose model:2, model:5'],
    [
      'without a task, one model games collection: straight there',
      game('40', '8'),
      null,
      [otherModel],
      '{"kind":"collection","collectionId":"5"}',
    ],
    ['without a task or a target: no entry', game('40', '8'), null, [readOnlyPlain], 'none'],
  ])('%s', (_what, g, taskId, collections, expected) => {
    expect(shown(modelSaveOf(g, null, collections, taskId))).toBe(expected);
  });
});
