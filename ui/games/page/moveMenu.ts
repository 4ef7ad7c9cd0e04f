// The menu of one move on the game page, as entries: which actions a move offers depends on the game
// (a relayed live game cannot replace a move; a kept version, the archive and the cloud have no
// exercises) and on the screens that exist. Drawing it is the kit's PopupMenu.
import type { NodeRecord } from '../../core/chess';
import type { MenuItem } from '../../kit/Menu';

export type MoveAction =
  | 'comment'
  | 'promote'
  | 'replace'
  | 'truncate'
  | 'truncateBefore'
  | 'delete'
  | 'clock'
  | 'idea'
  | 'exercise';

export interface MoveMenuContext {
  // A relayed live game: moves are added as variations, never replaced.
  live: boolean;
  // A kept version, or a game of the archive or the cloud: no exercise from it.
  exercisable: boolean;
  ideasScreen: boolean;
}

export type MoveMenuEntry = MenuItem & { action: MoveAction };

export function moveMenuEntries(
  node: NodeRecord,
  context: MoveMenuContext,
  t: (path: string) => string,
): MoveMenuEntry[] {
  const entry = (action: MoveAction, label: string, testId?: string): MoveMenuEntry => ({
    action,
    label: t(label),
    ...(testId ? { testId } : {}),
  });
  const main = node.orderIndex === 0;
  return [
    entry('comment', 'game.menu.comment', 'menu-comment'),
    {
      ...entry('promote', 'game.annotation.promote', 'menu-promote'),
      disabled: main,
      hint: t(main ? 'game.annotation.promoteAlreadyMain' : 'game.annotation.promoteHint'),
    },
    ...(context.live ? [] : [entry('replace', 'game.annotation.replace', 'menu-replace')]),
    entry('truncate', 'game.annotation.truncate', 'menu-truncate'),
    entry('truncateBefore', 'game.annotation.truncateBefore', 'menu-truncate-before'),
    entry('delete', 'game.annotation.delete', 'menu-delete'),
    entry('clock', 'game.menu.clock', 'menu-clock'),
    ...(context.ideasScreen ? [entry('idea', 'game.menu.idea', 'menu-idea')] : []),
    ...(context.exercisable ? [entry('exercise', 'game.exercise.title', 'menu-exercise')] : []),
  ];
}
