// @vitest-environment jsdom
// How a kept game's moves are stored: each offline edit writes only its changes beside the list,
// reads fold them in, other tabs' writes are seen, and copies stored as one list still open.
import 'fake-indexeddb/auto';
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { NodeRecord } from '../chess';
import { loadChessCoreForTests } from '../chess/testing';
import { markNetworkFailed, resetConnectionState } from '../connection';
import { openKv, type KvDb } from './db';
import { keys, prefixRange } from './keys';
import { compactMoves, readMoves } from './keptMoves';
import { forgetUnreadable, unreadableRecords } from './records';
import { offlineAnswer } from './store';
import { freshDatabase, keepCollection, line, signIn, UID } from './testing';

beforeAll(loadChessCoreForTests);

const GAME = { id: '100', databaseId: '10', white: 'Tal', black: 'Botvinnik', startingFen: null };
const MOVES_KEY = keys.answer(UID, '/games/100/moves');
let db: KvDb;

beforeEach(async () => {
  localStorage.clear();
  resetConnectionState();
  signIn();
  await freshDatabase();
  forgetUnreadable();
  // Stored as every earlier version stored it: the node list under its kept answer's key, nothing else.
  await keepCollection('10', 'Openings', [{ detail: GAME, moves: line('e4 e5 Nf3 Nc6 Bb5') }]);
  db = (await openKv())!;
  markNetworkFailed();
});

const write = (method: string, path: string, body: unknown) =>
  offlineAnswer(path, method, JSON.stringify(body)) as Promise<Record<string, unknown>>;
const read = async () => (await offlineAnswer('/games/100/moves', 'GET')) as NodeRecord[];
const sans = (nodes: NodeRecord[]) => nodes.map((n) => n.moveSan);
const changeRecords = async () => db.getAll('kv', prefixRange(keys.movesChangesPrefix(UID, '100')));

describe('kept moves', () => {
  it('open from a copy stored as one list, and edits leave that list alone until folded in', async () => {
    const stored = await db.get('kv', MOVES_KEY);
    expect(sans(await read())).toEqual(['e4', 'e5', 'Nf3', 'Nc6', 'Bb5']);

    const a6 = await write('POST', '/games/100/nodes', { parentId: '5', from: 'a7', to: 'a6' });
    await write('PATCH', '/games/100/nodes/3', { commentAfter: 'develops' });
    await write('POST', '/games/100/nodes/5/truncate', {});

    expect(await db.get('kv', MOVES_KEY)).toEqual(stored);
    expect(await changeRecords()).toEqual([
      { added: [expect.objectContaining({ id: a6.id, moveSan: 'a6' })], changed: [], removed: [] },
      { added: [], changed: [expect.objectContaining({ id: '3', commentAfter: 'develops' })], removed: [] },
      { added: [], changed: [], removed: [a6.id] },
    ]);
    const folded = await read();
    expect(sans(folded)).toEqual(['e4', 'e5', 'Nf3', 'Nc6', 'Bb5']);
    expect(folded[2]!.commentAfter).toBe('develops');

    await compactMoves(db, UID, '100');
    expect(await changeRecords()).toEqual([]);
    expect(await db.get('kv', MOVES_KEY)).toEqual(folded);
    expect(await read()).toEqual(folded);
  });

  it("follow another tab's edits and its fresh copy instead of the list this tab holds", async () => {
    await write('PATCH', '/games/100/nodes/1', { commentAfter: 'mine' });
    expect((await read())[0]!.commentAfter).toBe('mine');

    // Another tab records an edit of its own after this one's.
    const theirs = { ...(await read())[1]!, commentAfter: 'theirs' };
    await db.put('kv', { added: [], changed: [theirs], removed: [] }, keys.movesChanges(UID, '100', 1));
    await db.put('kv', { version: 'other.1', next: 2 }, keys.movesState(UID, '100'));
    expect((await read()).map((n) => n.commentAfter)).toEqual(['mine', 'theirs', null, null, null]);

    // Another tab keeps the server's list afresh.
    await db.delete('kv', prefixRange(keys.movesChangesPrefix(UID, '100')));
    await db.put('kv', line('d4 d5'), MOVES_KEY);
    await db.put('kv', { version: 'other.2', next: 0 }, keys.movesState(UID, '100'));
    expect(sans(await read())).toEqual(['d4', 'd5']);
    await write('POST', '/games/100/nodes', { parentId: '2', from: 'c2', to: 'c4' });
    expect(sans((await readMoves(db, UID, '100'))!)).toEqual(['d4', 'd5', 'c4']);
  });

  it('are not given out when one of their change records cannot be read', async () => {
    await write('PATCH', '/games/100/nodes/1', { commentAfter: 'x' });
    await db.put('kv', 'damaged', keys.movesChanges(UID, '100', 0));
    await db.put('kv', { version: 'other.1', next: 1 }, keys.movesState(UID, '100'));
    expect(await read()).toBeUndefined();
    await expect(
      write('POST', '/games/100/nodes', { parentId: '5', from: 'a7', to: 'a6' }),
    ).rejects.toMatchObject({
      code: 'offline_readonly',
    });
    expect(unreadableRecords(UID)).toEqual([
      expect.objectContaining({ key: keys.movesChanges(UID, '100', 0), kind: 'moves', name: '100' }),
    ]);
  });
});
