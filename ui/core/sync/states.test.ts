import { describe, expect, it } from 'vitest';
import type { Collection } from '../api/collections';
import {
  batchLabel,
  cloudActions,
  deleteScopes,
  downloadCandidates,
  downloadDone,
  joinWithCloud,
  type CloudList,
} from './states';

const local = (id: string, syncId: string): Collection => ({
  id,
  name: `Local ${id}`,
  role: 'admin',
  syncId,
});
const cloud: CloudList = {
  collections: [
    { syncId: 'a', id: '501', name: 'Both', localSynced: true, gameCount: 3 },
    { syncId: 'c', id: '503', name: 'Cloud only', role: 'editor', gameCount: 7, isActive: false },
  ],
};

describe('the joined list of collections', () => {
  it.each([
    {
      what: 'with the cloud list: synced, local, and the cloud-only one as an item',
      list: cloud,
      available: true,
      states: { '1': 'synced', '2': 'offline', 'cloud:c': 'online' },
    },
    {
      what: 'while the cloud list is unknown every local one is local',
      list: null,
      available: true,
      states: { '1': 'offline', '2': 'offline' },
    },
    {
      what: 'without synchronisation no cloud item is listed',
      list: cloud,
      available: false,
      states: { '1': 'offline', '2': 'offline' },
    },
  ])('$what', ({ list, available, states }) => {
    const joined = joinWithCloud([local('1', 'a'), local('2', 'b')], list, available);
    expect(Object.fromEntries(joined.map((c) => [c.id, c.syncState]))).toEqual(states);
  });

  it('a cloud-only item carries the cloud fields and its entry, with the local ones left empty', () => {
    const item = joinWithCloud([], cloud, true).find((c) => c.id === 'cloud:c')!;
    expect(item).toMatchObject({
      syncId: 'c',
      name: 'Cloud only',
      role: 'editor',
      gameCount: 7,
      isActive: false,
      description: null,
      imagePath: null,
      isStarred: false,
      allowExternalDuplicates: false,
      createdAt: '',
    });
    expect(item.cloud?.id).toBe('503');
  });
});

describe('downloading every online collection', () => {
  it('leaves references and collections of 5000 games or more online; 4999 comes down', () => {
    const { candidates, skipped } = downloadCandidates({
      collections: [
        { syncId: '1', name: 'Big', gameCount: 5000 },
        { syncId: '2', name: 'Just fits', gameCount: 4999 },
        { syncId: '3', name: 'Reference', isReference: true, gameCount: 1 },
        { syncId: '4', name: 'Here already', localSynced: true },
      ],
    });
    expect(candidates.map((c) => c.name)).toEqual(['Just fits']);
    expect(skipped.map((c) => c.name)).toEqual(['Big', 'Reference']);
  });

  it.each([
    { total: 25, start: 10, held: 0, done: 10 },
    { total: 25, start: 10, held: 14, done: 13 },
    { total: 25, start: 20, held: 40, done: 25 },
  ])('progress of $total at batch $start with $held held here: $done', ({ total, start, held, done }) =>
    expect(downloadDone(total, start, held)).toBe(done),
  );

  it.each([
    { names: ['A'], label: 'A' },
    { names: ['A', 'B', 'C'], label: 'A (+2)' },
  ])('labels a batch $label', ({ names, label }) => expect(batchLabel(names)).toBe(label));
});

describe("one collection's cloud actions", () => {
  it.each([
    { state: 'synced', admin: true, actions: ['syncNow', 'unlink'], scopes: ['here', 'everywhere'] },
    { state: 'synced', admin: false, actions: ['syncNow'], scopes: ['here', 'everywhere'] },
    { state: 'offline', admin: true, actions: ['upload'], scopes: ['only'] },
    { state: 'offline', admin: false, actions: [], scopes: ['only'] },
    { state: 'online', admin: true, actions: [], scopes: ['only'] },
  ] as const)('$state, admin $admin: $actions; deleted $scopes', ({ state, admin, actions, scopes }) => {
    expect(cloudActions(state, admin)).toEqual(actions);
    expect(deleteScopes(state)).toEqual(scopes);
  });
});
