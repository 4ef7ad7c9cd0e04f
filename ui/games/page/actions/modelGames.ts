// Keeping a game among a repertoire's model games: where it may go, and the save with its notice.
// The game's own collection being a repertoire names the repertoire, and the game is saved there at
// once; otherwise the user chooses among the targets below (straight to the only one when a choice
// is not needed).
import type { Collection } from '../../../core/api/collections';
import { gamesApi, type SavedCopy } from '../../../core/api/games';
import { repertoireTasksApi } from '../../../core/api/repertoireTasks';
import type { GameRecord } from '../../../core/chess';
import type { Values } from '../../../core/i18n';
import { showNotice } from '../../../core/notices';
import { isPrefixedId } from '../gameAccess';

export type ModelTarget =
  /** The model games linked to the main game's repertoire. */
  | { kind: 'linked'; collectionId: string; name: string; repertoireId: string; disabled: boolean }
  /** That repertoire has none yet: made, linked and filled in one request (its admins only). */
  | { kind: 'create'; repertoireId: string; name: string; disabled: boolean }
  /** The collection of the game the page was opened on. */
  | { kind: 'main'; collectionId: string; name: string; disabled: boolean }
  /** Another model-games collection the user may write to. */
  | { kind: 'model'; collectionId: string; name: string; disabled: boolean };

const writable = (c: Collection | undefined) => c?.role === 'editor' || c?.role === 'admin';
const isRepertoire = (c: { isRepertoireWhite?: boolean; isRepertoireBlack?: boolean } | undefined) =>
  !!(c?.isRepertoireWhite || c?.isRepertoireBlack);

/** The repertoire a game is saved for at once: its own collection when that is one. */
export const knownRepertoire = (game: GameRecord): string | null =>
  isRepertoire(game) && game.databaseId ? String(game.databaseId) : null;

/** What the chooser offers for a game whose repertoire is not known; `mainGame` is the game the page
 * was opened on when this one was opened beside it. */
export function modelTargets(
  game: GameRecord,
  mainGame: GameRecord | null | undefined,
  collections: readonly Collection[],
): ModelTarget[] {
  const byId = new Map(collections.map((c) => [String(c.id), c]));
  const own = game.databaseId ? String(game.databaseId) : '';
  const targets: ModelTarget[] = [];
  const listed = new Set<string>([own]);
  const main =
    mainGame && mainGame.id !== game.id && mainGame.databaseId
      ? byId.get(String(mainGame.databaseId))
      : undefined;
  if (main && isRepertoire(main)) {
    const linkedId = main.modelDatabaseId ? String(main.modelDatabaseId) : '';
    if (linkedId) {
      const linked = byId.get(linkedId);
      if (linkedId !== own)
        targets.push({
          kind: 'linked',
          collectionId: linkedId,
          name: linked?.name ?? main.modelName ?? '',
          repertoireId: String(main.id),
          disabled: !writable(linked),
        });
      listed.add(linkedId);
    } else {
      targets.push({
        kind: 'create',
        repertoireId: String(main.id),
        name: main.name,
        disabled: main.role !== 'admin',
      });
    }
  }
  if (main && !listed.has(String(main.id))) {
    targets.push({ kind: 'main', collectionId: String(main.id), name: main.name, disabled: !writable(main) });
    listed.add(String(main.id));
  }
  for (const c of collections)
    if (c.isModel && writable(c) && c.historyYear == null && !listed.has(String(c.id))) {
      targets.push({ kind: 'model', collectionId: String(c.id), name: c.name, disabled: false });
      listed.add(String(c.id));
    }
  return targets;
}

/** The one target to copy to without asking, when there is exactly one and it needs no choice. */
export function straightTarget(targets: readonly ModelTarget[]): ModelTarget | null {
  const only = targets.length === 1 ? targets[0]! : null;
  return only && !only.disabled && only.kind !== 'create' ? only : null;
}

type T = (key: string, values?: Values) => string;
export type Save =
  | { kind: 'repertoire'; repertoireId: string }
  | { kind: 'collection'; collectionId: string }
  /** A game reached from a repertoire task: the task knows its repertoire. */
  | { kind: 'task'; taskId: string };

async function request(game: GameRecord | null, save: Save): Promise<SavedCopy> {
  if (save.kind === 'task') return repertoireTasksApi.saveToModel(save.taskId);
  if (!game) throw new Error('no game to save');
  if (isPrefixedId(game.id)) {
    // Games of the archive or the cloud go through their PGN.
    const pgn = await gamesApi.getPgnText(game.id);
    return gamesApi.savePgn(
      pgn,
      save.kind === 'repertoire' ? { modelOf: save.repertoireId } : { targetId: save.collectionId },
    );
  }
  return save.kind === 'repertoire'
    ? gamesApi.saveToModel(game.id, save.repertoireId)
    : gamesApi.copyTo(game.id, save.collectionId, true);
}

export const SAVED_NOTICE_MS = 15_000;

/** Saves or copies the game, telling how it went in a notice kept 15 seconds. */
export async function saveModelGame(
  game: GameRecord | null,
  save: Save,
  t: T,
  open: (gameId: string) => void,
) {
  const id = showNotice({ kind: 'loading', text: t('game.saveToModelSaving') });
  try {
    const answer = await request(game, save);
    const name = answer.targetName ?? '';
    const text = answer.already
      ? t('game.saveToModelAlready', { name })
      : save.kind === 'collection'
        ? t('game.copyDestCopied', { name })
        : answer.created
          ? t('game.saveToModelCreated', { name })
          : t('game.saveToModelSaved', { name });
    const copy = answer.gameId;
    showNotice({
      id,
      kind: 'success',
      text,
      durationMs: SAVED_NOTICE_MS,
      actions: copy ? [{ label: t('game.copyToModelOpenNow'), run: () => open(copy) }] : [],
    });
    return answer;
  } catch (e) {
    showNotice({
      id,
      kind: 'error',
      text: e instanceof Error && e.message ? e.message : t('game.copyToModelFailed'),
      durationMs: SAVED_NOTICE_MS,
    });
    return null;
  }
}

export const saveFor = (target: ModelTarget): Save =>
  target.kind === 'create' || target.kind === 'linked'
    ? { kind: 'repertoire', repertoireId: target.repertoireId }
    : { kind: 'collection', collectionId: target.collectionId };

/** What "model games" in the game's menu does: save at once (the repertoire known from the game's
 * own collection, or from the repertoire task the page was opened for, as the task's bar does), ask
 * among the targets, or nothing when there is none. */
export type ModelSave =
  { kind: 'save'; save: Save; forRepertoire: boolean } | { kind: 'choose'; targets: ModelTarget[] } | null;

export function modelSaveOf(
  game: GameRecord,
  mainGame: GameRecord | null | undefined,
  collections: readonly Collection[],
  taskId: string | null,
): ModelSave {
  const repertoire = knownRepertoire(game);
  if (repertoire)
    return { kind: 'save', save: { kind: 'repertoire', repertoireId: repertoire }, forRepertoire: true };
  if (taskId) return { kind: 'save', save: { kind: 'task', taskId }, forRepertoire: true };
  const targets = modelTargets(game, mainGame, collections);
  const only = straightTarget(targets);
  if (only) return { kind: 'save', save: saveFor(only), forRepertoire: false };
  return targets.length ? { kind: 'choose', targets } : null;
}
