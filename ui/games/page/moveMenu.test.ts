import { describe, expect, it } from 'vitest';
import type { NodeRecord } from '../../core/chess';
import { moveMenuEntries, type MoveMenuContext } from './moveMenu';

const node = (orderIndex: number) => ({ id: '7', orderIndex }) as NodeRecord;
const t = (path: string) => path;
const stored: MoveMenuContext = { live: false, exercisable: true, ideasScreen: false };
const ids = (context: MoveMenuContext, orderIndex = 1) =>
  moveMenuEntries(node(orderIndex), context, t).map((e) => e.testId ?? String(e.label));

describe('the menu of a move', () => {
  it.each([
    ['a stored game', stored, [], []],
    ['a relayed live game', { ...stored, live: true }, [], ['menu-replace']],
    ['a kept version or another server', { ...stored, exercisable: false }, [], ['menu-exercise']],
    ['with the ideas screen built', { ...stored, ideasScreen: true }, ['menu-idea'], []],
  ])('%s', (_, context, present: string[], absent: string[]) => {
    const shown = ids(context);
    for (const id of [
      'menu-comment',
      'menu-promote',
      'menu-truncate',
      'menu-delete',
      'menu-clock',
      ...present,
    ])
      expect(shown).toContain(id);
    for (const id of absent) expect(shown).not.toContain(id);
  });

  it('offers promotion only to a move that is not already first, and says why', () => {
    const promote = (orderIndex: number) =>
      moveMenuEntries(node(orderIndex), stored, t).find((e) => e.testId === 'menu-promote')!;
    expect(promote(0)).toMatchObject({ disabled: true, hint: 'game.annotation.promoteAlreadyMain' });
    expect(promote(2)).toMatchObject({ disabled: false, hint: 'game.annotation.promoteHint' });
  });

  it('names the action each entry stands for', () => {
    const entry = moveMenuEntries(node(1), stored, t).find((e) => e.testId === 'menu-truncate-before')!;
    expect(entry.action).toBe('truncateBefore');
  });
});
