import { describe, expect, it } from 'vitest';
import type { Collection } from '../api/collections';
import {
  batchLabel,
  cloudActions,
  deleteScopes,
  downloadCandidates,
  downloadDone,
  joinWithCloud,
  keepsCopyHere,
  rolesChanged,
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
  const admin = { role: 'admin' } as const;
  const sharedHere = { role: 'editor' } as const;
  const downloadedReader = { role: 'reader', cloudRole: 'reader' } as const;
  const downloadedEditor = { role: 'editor', cloudRole: 'editor' } as const;
  it.each([
    { state: 'synced', who: admin, actions: ['syncNow', 'unlink'], scopes: ['here', 'everywhere'] },
    { state: 'synced', who: sharedHere, actions: ['syncNow'], scopes: ['here', 'everywhere'] },
    // The owner here of a copy the cloud lets them only read or edit drops it here, never everywhere.
    { state: 'synced', who: downloadedReader, actions: ['syncNow', 'unlink'], scopes: ['here'] },
    { state: 'synced', who: downloadedEditor, actions: ['syncNow', 'unlink'], scopes: ['here'] },
    { state: undefined, who: downloadedReader, actions: [], scopes: ['here'] },
    { state: 'offline', who: admin, actions: ['upload'], scopes: ['only'] },
    { state: 'offline', who: sharedHere, actions: [], scopes: ['only'] },
    { state: 'online', who: admin, actions: [], scopes: ['only'] },
  ] as const)(
    '$state, $who.role ($who.cloudRole): $actions; deleted $scopes',
    ({ state, who, actions, scopes }) => {
      if (state) expect(cloudActions(state, who)).toEqual(actions);
      expect(deleteScopes(state, who)).toEqual(scopes);
    },
  );

  it('kept or deleted here by administrators and by the owner of a downloaded copy', () => {
    expect([admin, sharedHere, downloadedReader, downloadedEditor].map(keepsCopyHere)).toEqual([
      true,
      false,
      true,
      true,
    ]);
  });
});

describe('a role changed in the cloud', () => {
  const entry = (syncId: string, role: 'reader' | 'editor' | 'admin', localSynced = true) => ({
    syncId,
    name: syncId,
    role,
    localSynced,
  });
  const copy = (
    syncId: string,
    cloudRole: Collection['cloudRole'],
    role = cloudRole ?? 'admin',
  ): Collection => ({
    id: syncId,
    name: syncId,
    syncId,
    role,
    cloudRole,
  });
  it.each([
    { what: 'the same role', local: [copy('s1', 'reader')], cloud: [entry('s1', 'reader')], changed: false },
    { what: 'raised', local: [copy('s1', 'reader')], cloud: [entry('s1', 'editor')], changed: true },
    { what: 'lowered from owner', local: [copy('s1', null)], cloud: [entry('s1', 'reader')], changed: true },
    {
      what: 'an owner still owner',
      local: [copy('s1', null)],
      cloud: [entry('s1', 'admin')],
      changed: false,
    },
    {
      what: 'not kept here',
      local: [copy('s1', 'reader')],
      cloud: [entry('s1', 'admin', false)],
      changed: false,
    },
    // Shared on this computer, not downloaded: its role here is not the cloud's business.
    {
      what: 'shared here',
      local: [copy('s1', null, 'editor')],
      cloud: [entry('s1', 'reader')],
      changed: false,
    },
    { what: 'only in the cloud', local: [], cloud: [entry('s2', 'reader')], changed: false },
  ])('$what: $changed', ({ local, cloud, changed }) =>
    expect(rolesChanged(local, { collections: cloud })).toBe(changed),
  );
});
