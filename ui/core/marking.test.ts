import { describe, expect, it } from 'vitest';
import { translateHubAnswer, translateHubBody, type Translate } from './hub';
import { markCloud, markOnline } from './marking';

describe('online marking', () => {
  it('prefixes the id members and game ids, leaving numbers alone', () => {
    const answer = {
      gameId: '7',
      databaseId: '3',
      linkedModelId: 5,
      games: [{ id: '1' }, { id: 2 }],
      id: '9',
    };
    expect(markOnline(answer, '/games/online:9/moves')).toEqual({
      gameId: 'online:7',
      databaseId: 'online:3',
      linkedModelId: 5,
      games: [{ id: 'online:1' }, { id: 2 }],
      id: '9',
    });
  });

  it("marks the record's own id only on the record route", () => {
    expect(markOnline({ id: '9' }, '/collections/online:9')).toEqual({ id: 'online:9' });
    expect(markOnline({ id: '9' }, '/collections/online:9/games')).toEqual({ id: '9' });
  });
});

describe('cloud marking', () => {
  it('marks game ids and the ids of game lists', () => {
    expect(markCloud({ gameId: '4', topGames: [{ id: '8' }], rows: [{ id: '2' }] })).toEqual({
      gameId: 'cloud:4',
      topGames: [{ id: 'cloud:8' }],
      rows: [{ id: '2' }],
    });
  });
});

const fakeTranslate =
  (games: Record<string, string>, databases: Record<string, string>): Translate =>
  async () => ({ games, databases });

describe('hub bodies', () => {
  it('sends cloud ids for local ones', async () => {
    const body = await translateHubBody(
      '/assignments',
      '{"collectionId":"5","gameId":"6","x":1}',
      fakeTranslate({ 6: '60' }, { 5: '50' }),
    );
    expect(JSON.parse(body!)).toEqual({ collectionId: '50', gameId: '60', x: 1 });
  });

  it("sends an automatic import's collection as its cloud id, or refuses it", async () => {
    const body = await translateHubBody(
      '/online-auto-import/lichess',
      '{"username":"magnus","collectionId":"5","speeds":["blitz"]}',
      fakeTranslate({}, { 5: '50' }),
    );
    expect(JSON.parse(body!)).toEqual({ username: 'magnus', collectionId: '50', speeds: ['blitz'] });
    await expect(
      translateHubBody('/online-auto-import/chesscom', '{"collectionId":"6"}', fakeTranslate({}, {})),
    ).rejects.toMatchObject({ status: 409, code: 'not_in_cloud' });
  });

  it('refuses a record without a cloud counterpart before sending', async () => {
    await expect(
      translateHubBody('/groups/3/collections', '{"collectionId":"5"}', fakeTranslate({}, {})),
    ).rejects.toMatchObject({
      status: 409,
      code: 'not_in_cloud',
    });
  });

  it('leaves other routes and bodies without ids as they are', async () => {
    const never: Translate = () => Promise.reject(new Error('not called'));
    expect(await translateHubBody('/groups/3/messages', '{"collectionId":"5"}', never)).toBe(
      '{"collectionId":"5"}',
    );
    expect(await translateHubBody('/assignments', '{"title":"x"}', never)).toBe('{"title":"x"}');
  });
});

describe('hub answers', () => {
  it('turns cloud ids into local ids or cloud: ids', async () => {
    const answer = [{ game: { id: '60' }, collection: { id: '51' } }];
    await translateHubAnswer('/assignments', answer, fakeTranslate({ 60: '6' }, {}));
    expect(answer).toEqual([{ game: { id: '6' }, collection: { id: 'cloud:51' } }]);
  });

  it('keeps the cloud id of shared group collections and counts a failed translation as missing', async () => {
    const answer = { collections: [{ collectionId: '50' }] };
    await translateHubAnswer('/groups/3/shared', answer, () => Promise.reject(new Error('down')));
    expect(answer).toEqual({ collections: [{ collectionId: 'cloud:50', cloudId: '50' }] });
  });

  it("gives automatic imports their collection's local id, or its cloud: id", async () => {
    const answer = [
      { provider: 'lichess', collectionId: '50' },
      { provider: 'chesscom', collectionId: '51' },
    ];
    await translateHubAnswer('/online-auto-import', answer, fakeTranslate({}, { 50: '5' }));
    expect(answer.map((a) => a.collectionId)).toEqual(['5', 'cloud:51']);
    const saved = { provider: 'lichess', collectionId: '50' };
    await translateHubAnswer('/online-auto-import/lichess', saved, fakeTranslate({}, { 50: '5' }));
    expect(saved.collectionId).toBe('5');
  });

  it('gives coaching shares a local id or null', async () => {
    const answer = { sharedByMe: [{ collectionId: '50' }], sharedWithMe: [{ collectionId: '51' }] };
    await translateHubAnswer('/coaching/shared-collections', answer, fakeTranslate({}, { 50: '5' }));
    expect(answer.sharedByMe[0]).toMatchObject({ localCollectionId: '5' });
    expect(answer.sharedWithMe[0]).toMatchObject({ localCollectionId: null });
  });
});
