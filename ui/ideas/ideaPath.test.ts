import { beforeAll, describe, expect, it } from 'vitest';
import { loadChessCoreForTests } from '../core/chess/testing';
import { ideaPgn, readIdeaPath } from './ideaPath';

beforeAll(loadChessCoreForTests);

const AFTER_E4 = 'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1';

describe('readIdeaPath', () => {
  it.each([
    ['the standard start', null, 'e2e4,e7e5,g1f3', ['e4', 'e5', 'Nf3'], 'Nf3'],
    ['a starting FEN', AFTER_E4, 'c7c5,g1f3', ['c5', 'Nf3'], 'Nf3'],
    ['a promotion', '8/P7/8/8/8/8/2k5/4K3 w - - 0 1', 'a7a8q', ['a8=Q'], 'a8=Q'],
    ['spaces and an empty tail', null, ' e2e4 , d7d5 ,', ['e4', 'd5'], 'd5'],
  ])('replays %s', (_what, fen, moves, sans, moveSan) => {
    const answer = readIdeaPath(fen, moves);
    expect(answer.ok).toBe(true);
    if (!answer.ok) return;
    expect(answer.path.sans).toEqual(sans);
    expect(answer.path.moveSan).toBe(moveSan);
  });

  it('keeps the position before the examined move', () => {
    const answer = readIdeaPath(null, 'e2e4,e7e5');
    expect(answer.ok && answer.path.fenBefore).toBe(
      'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1',
    );
  });

  it.each([
    ['no moves', null, '', 'idea.form.noMoves', undefined],
    ['a broken FEN', '8/8/8 w', 'e2e4', 'idea.form.badFen', undefined],
    ['an illegal first move', null, 'e2e5', 'idea.form.unplayable', { number: 1, move: 'e2e5' }],
    ['SAN instead of UCI', null, 'e4', 'idea.form.unplayable', { number: 1, move: 'e4' }],
    // A path cut from the front (its first moves missing) no longer plays from the game's start.
    ['a path cut from the front', null, 'e7e5,g1f3', 'idea.form.unplayable', { number: 1, move: 'e7e5' }],
    ['a path from another start', AFTER_E4, 'e2e4', 'idea.form.unplayable', { number: 1, move: 'e2e4' }],
    ['a later move illegal', null, 'e2e4,e7e5,e4e5', 'idea.form.unplayable', { number: 3, move: 'e4e5' }],
  ])('refuses %s', (_what, fen, moves, key, params) => {
    const answer = readIdeaPath(fen, moves);
    expect(answer.ok).toBe(false);
    if (answer.ok) return;
    expect(answer.errorKey).toBe(key);
    if (params) expect(answer.params).toEqual(params);
  });
});

describe('ideaPgn', () => {
  it('writes the path from its start with the verdict after the move', () => {
    const answer = readIdeaPath(AFTER_E4, 'c7c5,g1f3');
    if (!answer.ok) throw new Error('unplayable');
    const pgn = ideaPgn(answer.path, 'Idea: Nf3', 'Loss {0} cp');
    expect(pgn).toContain('[Event "Idea: Nf3"]');
    expect(pgn).toContain(`[FEN "${AFTER_E4}"]`);
    expect(pgn).toMatch(/1\.\.\. c5 2\. Nf3 \{Loss 0 cp\} \*/);
  });
});
